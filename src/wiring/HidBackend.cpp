// SPDX-License-Identifier: GPL-3.0-or-later
#include "wiring/HidBackend.h"
#include "hid/HidapiController.h"
#include "sim/SimController.h"
#include "trace/Recording.h"
#include "trace/Replay.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace wiring {

// Chooses the device layer the program talks to and keeps its parts together. MakeHidBackend lets
// makeController build a real, replayed or simulated controller, then wraps it in a recorder if a
// trace file is wanted. When something fails, `error` is set and `controller` stays empty, so a
// caller has to test the controller before using it. The methods here reach the replay, the
// recorder and the state writers through the struct's pointers, and skip those that are null.
void HidBackend::Flush()
{
    // For a folder, makeController has moved the writers into `folder`, so this list stays empty
    // and the folder does the writing.
    std::vector<sim::StateWriter*> writers;
    if (writer)
        writers.push_back(writer.get());
    for (auto& w : moreWriters)
        writers.push_back(w.get());
    sim::FlushAll(writers);
    if (folder)
        folder->Flush();
}

void HidBackend::StopReplay()
{
    if (replay)
        replay->Stop();
}

QString HidBackend::FinishReplay()
{
    return replay ? replay->Finish() : QString();
}

QString HidBackend::FinishRecording()
{
    return recording ? recording->Finish() : QString();
}

namespace {

HidBackend makeController(const QString& simulator, const QString& vendor);

} // namespace

HidBackend MakeHidBackend(const QString& simulator, const QString& vendor, const Recording& record)
{
    HidBackend backend = makeController(simulator, vendor);
    // Without a controller the error of makeController is passed on, and no trace file is opened.
    if (!backend.controller || record.file.isEmpty())
        return backend;
    auto writer = std::make_unique<trace::TraceWriter>();
    const QString error = writer->Open(record.file, record.program, record.version, backend.replayFile);
    if (!error.isEmpty()) {
        backend.error = error;
        // The controller owns the replay object, so `replay` would dangle after this reset and is
        // cleared with it.
        backend.controller.reset();
        backend.replay = nullptr;
        return backend;
    }
    // The recorder takes over the controller. Only ownership moves, not the object, so
    // `backend.replay` still points to a live replay inside the recorder.
    auto recording = std::make_unique<trace::RecordingController>(std::move(backend.controller), std::move(writer));
    backend.recording = recording.get();
    backend.controller = std::move(recording);
    return backend;
}

namespace {

// An empty `simulator` means real hardware, a known prefix means a trace, and anything else is
// taken as a path.
HidBackend makeController(const QString& simulator, const QString& vendor)
{
    HidBackend backend;
    if (simulator.isEmpty()) {
        backend.controller = std::make_unique<hid::HidapiController>();
        return backend;
    }
    // The order of the two prefixes does not matter: "replay-fast:x" does not start with
    // "replay:", as its seventh character is a dash.
    for (const auto& [prefix, timing] :
         {std::pair {QStringLiteral("replay:"), trace::ReplayController::Timing::AsRecorded},
          std::pair {QStringLiteral("replay-fast:"), trace::ReplayController::Timing::Fast}}) {
        if (!simulator.startsWith(prefix))
            continue;
        const QString file = simulator.mid(prefix.size());
        if (file.isEmpty()) {
            backend.error = QStringLiteral("KD718_SIMULATOR=%1 needs a trace file after the colon").arg(simulator);
            return backend;
        }
        trace::TraceContents contents = trace::ReadTrace(file);
        if (!contents.error.isEmpty()) {
            backend.error = contents.error;
            return backend;
        }
        backend.warning = contents.warning;
        backend.replayFile = file;
        auto replay = std::make_unique<trace::ReplayController>(std::move(contents), timing);
        backend.replay = replay.get();
        backend.controller = std::move(replay);
        return backend;
    }

    QStringList files;
    QStringList names;
    // A plain stat: the common case, one state file, needs nothing more.
    struct stat st;
    // A path that does not exist yet is a folder only if it ends in a slash; otherwise it is the
    // name of a single state file.
    const bool isFolder = (::stat(QFile::encodeName(simulator).constData(), &st) == 0 && S_ISDIR(st.st_mode))
        || simulator.endsWith(QLatin1Char('/'));
    if (isFolder) {
        QDir folder(simulator);
        if (!folder.exists() && !QDir().mkpath(simulator)) {
            backend.error = QStringLiteral("Virtual KD718 folder %1 cannot be made").arg(simulator);
            return backend;
        }
        // Every entry of that name: one that is not a regular file is
        // refused by name rather than passed over.
        names = folder.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::System, QDir::Name);
        if (names.isEmpty())
            names << QStringLiteral("kd718.json");
        // The paths are built while the names still end in ".json". Only then does the next loop
        // cut the names, for example "kd718.json" to "kd718".
        for (const QString& name : names)
            files << folder.filePath(name);
        for (QString& name : names)
            name.chop(5); // the device's name in its paths
    } else {
        files << simulator;
        names << QStringLiteral("kd718");
    }

    std::vector<std::unique_ptr<sim::VirtualKD718>> devices;
    std::vector<sim::FileStamp> stamps;
    for (const QString& file : files) {
        auto device = std::make_unique<sim::VirtualKD718>();
        const sim::StateFileResult loaded = sim::LoadStateFile(file, vendor, *device);
        if (!loaded.ok) {
            // No half-read device: nothing is created, the files stay as they are.
            backend.error = loaded.error;
            return backend;
        }
        devices.push_back(std::move(device));
        stamps.push_back(loaded.file);
    }
    // `models` holds plain pointers in the order of `files` and `names`. They stay valid when the
    // unique_ptrs move into the backend, since the devices themselves stay where they are.
    std::vector<sim::VirtualKD718*> models;
    for (size_t i = 0; i < devices.size(); ++i) {
        models.push_back(devices[i].get());
        // The writer has to be made before devices[i] is moved away below, because it is given a
        // reference to that device.
        auto writer = std::make_unique<sim::StateWriter>(files[int(i)], *devices[i], &stamps[i]);
        if (i == 0) {
            backend.device = std::move(devices[i]);
            backend.writer = std::move(writer);
        } else {
            backend.moreDevices.push_back(std::move(devices[i]));
            backend.moreWriters.push_back(std::move(writer));
        }
    }
    auto controller = std::make_unique<sim::SimController>(models, names);
    if (isFolder) {
        // The folder writes every device's state from now on (it replaces a
        // writer when someone else changed the file).
        std::vector<std::unique_ptr<sim::StateWriter>> writers;
        writers.push_back(std::move(backend.writer));
        for (auto& w : backend.moreWriters)
            writers.push_back(std::move(w));
        backend.moreWriters.clear();
        // The folder gets a reference to the controller before the controller moves into the
        // backend. The object keeps its address, so the reference holds.
        backend.folder
            = std::make_unique<sim::DeviceFolder>(simulator, vendor, *controller, names, models, std::move(writers));
    }
    backend.controller = std::move(controller);
    return backend;
}

} // namespace

} // namespace wiring
