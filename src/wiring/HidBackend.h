// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "hid/Hid.h"
#include "sim/DeviceFolder.h"
#include "sim/StateFile.h"
#include "sim/VirtualKD718.h"

#include <QString>
#include <memory>
#include <vector>

namespace trace {
class RecordingController;
class ReplayController;
} // namespace trace

namespace wiring {

// Where the program writes a trace of its HID layer, and the program's name
// and version that the trace names.
struct Recording {
    QString file; // empty: nothing is recorded
    QString program;
    int version = 0;
};

// The program's HID controller: the real one, or virtual KD718s when the
// environment variable KD718_SIMULATOR names a state file (one device) or a
// folder (every *.json file in it is one device; a folder path that does not
// exist yet, written with a trailing "/", is made with one default device;
// files that appear or leave later plug devices in and out),
// or the devices of a trace when it is "replay:FILE" (as recorded) or
// "replay-fast:FILE" (as fast as the program asks). With a recording file,
// whichever it is is wrapped in a recording controller.
struct HidBackend {
    std::unique_ptr<sim::VirtualKD718> device;                   // the (first) virtual KD718, if chosen
    std::unique_ptr<sim::StateWriter> writer;                    // writes its state back
    std::vector<std::unique_ptr<sim::VirtualKD718>> moreDevices; // the others of a folder
    std::vector<std::unique_ptr<sim::StateWriter>> moreWriters;
    // A folder of state files, watched for files that come and go (outlives
    // the controller, whose later devices it holds).
    std::unique_ptr<sim::DeviceFolder> folder;
    std::unique_ptr<hid::HidController> controller;
    QString error;      // set when a state file, a trace or the recording file could not be used
    QString warning;    // a trace replayed was cut short at its end: what is replayed
    QString replayFile; // the trace replayed, if any
    trace::RecordingController* recording = nullptr; // inside `controller`, when recording
    trace::ReplayController* replay = nullptr;       // inside `controller`, when replaying

    // Writes every changed virtual device back now.
    void Flush();
    // The program is ending: a replayed call that waits out its recorded
    // duration ends now (so that the device workers can be joined).
    void StopReplay();
    // Once the device work has ended: the first difference of a replay from
    // its trace (or a recorded call that never came); empty when it went as
    // recorded or nothing is replayed.
    QString FinishReplay();
    // Closes a recording; an error text when the trace could not be written
    // completely.
    QString FinishRecording();
};

HidBackend MakeHidBackend(const QString& simulator, const QString& vendor, const Recording& record = {});

} // namespace wiring
