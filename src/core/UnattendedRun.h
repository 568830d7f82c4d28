#pragma once
#include "core/DeviceHub.h"

#include <QObject>

namespace core {

// How an unattended programming run ended (the program's exit status).
enum class UnattendedStatus {
    Programmed = 0,        // image programmed, the device sent back to its application
    Failed = 1,            // programming or the closing command failed
    Closed = 3,            // closed before a KD718 in its bootloader was found
    FileNotUsable = 4,     // the image file is missing, unreadable or refused
};

// The unattended run: switches an accepted application to its bootloader
// every 3000 ms until a KD718 in its bootloader is accepted, then hands over
// to the front end, which loads and programs the image and calls Finish().
class UnattendedRun : public QObject {
    Q_OBJECT
public:
    // `inlineWait`: tests run the pauses through it on the calling thread.
    UnattendedRun(DeviceHub& hub, platform::IWait* inlineWait = nullptr, QObject* parent = nullptr);

    // Called once a device in its bootloader is accepted.
    std::function<void(DeviceSession* session)> onBootloaderReady;

    void Start();
    // A close request: the run ends at its next step, nothing more is sent.
    void Stop();
    bool Stopped() const { return stopped_; }
    bool Running() const { return running_; }
    void Finish(UnattendedStatus status);

signals:
    void finished(core::UnattendedStatus status);

private:
    void step();
    void stepLater();

    DeviceHub& hub_;
    platform::IWait* inlineWait_;
    bool stopped_ = false;
    bool running_ = false;
    bool waitingForIdle_ = false;
};

} // namespace core
