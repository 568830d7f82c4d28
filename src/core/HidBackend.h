#pragma once
#include "platform/Hid.h"
#include "sim/StateFile.h"
#include "sim/VirtualKD718.h"

#include <QString>
#include <memory>
#include <vector>

namespace core {

// The program's HID controller: the real one, or virtual KD718s when the
// environment variable KD718_SIMULATOR names a state file (one device) or a
// folder (every *.json file in it is one device; a folder path that does not
// exist yet, written with a trailing "/", is made with one default device).
struct HidBackend {
    std::unique_ptr<sim::VirtualKD718> device;     // the (first) virtual KD718, if chosen
    std::unique_ptr<sim::StateWriter> writer;      // writes its state back
    std::vector<std::unique_ptr<sim::VirtualKD718>> moreDevices; // the others of a folder
    std::vector<std::unique_ptr<sim::StateWriter>> moreWriters;
    std::unique_ptr<platform::HidController> controller;
    QString error; // set when a state file could not be used

    // Writes every changed virtual device back now.
    void Flush();
    // Why a virtual device's state is no longer written (empty if all is well).
    QString WriterError() const;
};

HidBackend MakeHidBackend(const QString& simulator, const QString& vendor);

} // namespace core
