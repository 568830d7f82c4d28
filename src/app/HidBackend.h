#pragma once
#include "platform/Hid.h"
#include "sim/StateFile.h"
#include "sim/VirtualKD718.h"

#include <QString>
#include <memory>

namespace app {

// The program's HID controller: the real one, or the virtual KD718 when a
// state file is named (the environment variable KD718_SIMULATOR).
struct HidBackend {
    std::unique_ptr<sim::VirtualKD718> device;     // the virtual KD718, if chosen
    std::unique_ptr<sim::StateWriter> writer;      // writes its state back
    std::unique_ptr<platform::HidController> controller;
    QString error; // set when the state file could not be used
};

HidBackend MakeHidBackend(const QString& simulatorStateFile, const QString& vendor);

} // namespace app
