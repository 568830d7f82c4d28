/*
 * Chooses the HID controller: hidapi when no state file is named, otherwise a simulated device
 * loaded from that file. A failed load leaves controller null and error set, so callers must check
 * controller.
 */
#include "app/HidBackend.h"
#include "platform/HidapiController.h"
#include "sim/SimController.h"

namespace app {

HidBackend MakeHidBackend(const QString& simulatorStateFile, const QString& vendor)
{
    HidBackend backend;
    if (simulatorStateFile.isEmpty()) {
        backend.controller = std::make_unique<platform::HidapiController>();
        return backend;
    }
    backend.device = std::make_unique<sim::VirtualKD718>();
    const sim::StateFileResult loaded = sim::LoadStateFile(simulatorStateFile, vendor, *backend.device);
    if (!loaded.ok) {
        // No half-read device: nothing is created, the file stays as it is.
        backend.device.reset();
        backend.error = loaded.error;
        return backend;
    }
    // Writer and controller are given the heap object, whose address stays the same when backend
    // moves to the caller.
    backend.writer = std::make_unique<sim::StateWriter>(simulatorStateFile, *backend.device);
    backend.controller = std::make_unique<sim::SimController>(*backend.device);
    return backend;
}

} // namespace app
