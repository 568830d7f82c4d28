// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "core/DeviceHub.h"
#include "core/ExitStatus.h"
#include "firmware/ImageFile.h"
#include "firmware/FlashRun.h"
#include "device/Result.h"

#include <QObject>

namespace firmware {

// The unattended run: switches an accepted application to its bootloader
// every 3000 ms until a KD718 in its bootloader is accepted, then loads the
// image file and programs it with a FlashRun that ends with the start
// command. Its file policy: a file that cannot be read, or one that is
// plainly no image, is refused (fileRefused(), status FileError) and
// nothing is sent.
// How it ends is the program's exit status: Done (the image programmed, the
// device sent back to its application), OperationFailed (programming or the
// closing command failed), NoDevice (closed before a KD718 in its bootloader
// was found), FileError (the image file is missing, unreadable or refused).
class UnattendedRun : public QObject {
    Q_OBJECT
public:
    // `inlineWait`: tests run the pauses through it on the calling thread.
    UnattendedRun(core::DeviceHub& hub, os::IWait* inlineWait = nullptr, QObject* parent = nullptr);

    // The file to program, looked up as named (relative to the working
    // folder), and where its image is loaded (the front end's, so that it
    // shows what was loaded).
    void SetImageFile(const QString& file, FirmwareImage* image);

    void Start();
    // A close request: the run ends at its next step, nothing more is sent.
    void Stop();
    bool Stopped() const { return stopped_; }
    bool Running() const { return running_; }
    void Finish(core::ExitStatus status);

    // What the run found and did, for saying how it ended.
    // The file's load, once a KD718 in its bootloader was found.
    const firmware::ImageLoad& FileLoad() const { return load_; }
    // Switches to the bootloader that the run sent.
    int SwitchesSent() const { return switches_; }
    // After programming: whether every page was written and checked, the
    // run's result and the start command's.
    bool Programmed() const { return programmed_; }
    const device::Result& FlashResult() const { return flashResult_; }
    const device::Result& StartResult() const { return startResult_; }

signals:
    // A device in its bootloader was found (before its file is loaded).
    void bootloaderReady(core::DeviceSession* session);
    // The file was refused: nothing is sent.
    void fileRefused();
    // The run programs the device now: the front end shows `run`.
    void flashStarted(firmware::FlashRun* run);
    void finished(core::ExitStatus status);

private:
    void step();
    void stepLater();
    void flash(core::DeviceSession* session);

    core::DeviceHub& hub_;
    QString file_;
    FirmwareImage* image_ = nullptr;
    FirmwareImage ownImage_;
    os::IWait* inlineWait_;
    bool stopped_ = false;
    bool running_ = false;
    bool waitingForIdle_ = false;
    firmware::ImageLoad load_;
    int switches_ = 0;
    bool programmed_ = false;
    device::Result flashResult_;
    device::Result startResult_;
};

} // namespace firmware
