// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QString>

#include <functional>

namespace device {

class Transport;

// What an operation was doing when it failed, as data. The bench window words
// its failures from this and the numbers beside it (station/StationTexts);
// kd718 prints Describe(); the window shows a failed operation as the
// device's tool always has, by the panel's colour and its fixed boxes, and
// reads neither.
enum class Step {
    Other, // only `step` tells
    ReadDeviceType,
    ReadFirmwareVersion,
    ReadIdentifier,
    ReadClockRegister,  // index: the register
    WriteClockRegister, // index: the register
    SetClock,           // value: the year the device cannot hold
    ReadScheduleWord,   // index: the first word unread; value: words unread in all
    WriteScheduleWord,  // index: the word
    Program,            // nothing could be programmed (no image)
    ErasePage,          // page
    LoadPageWord,       // page, word (0..31 of the page)
    WritePage,          // page
    CheckPage,          // page
    StartApplication,
    SwitchToBootloader,
    SwitchToApplication,
    FollowDevice,   // waiting for the device to come back after a switch
    StartOperation, // the device was busy
};

// Why it failed.
enum class Cause {
    None,
    RequestNotSent, // the device did not take the request
    DeviceGone,     // the device is not open: it was unplugged
    NoReply,        // no reply could be fetched
    InvalidReply,   // `reply` does not answer the request
    Stopped,        // not started: the program is closing
    NotKD718,       // value: the type byte the device reported
    YearOutOfRange, // value: the year
    NoImage,        // no firmware image is loaded
    DidNotReturn,   // the device did not come back in time
    Busy,           // another operation runs on the device
    Interrupted,    // the command was interrupted
    Other,          // only `reason` tells
};

// What went wrong in an operation, as far as it is known: the data (`what`,
// `cause` and their numbers) and the same in English words.
struct Failure {
    QString step;        // what the operation was doing, e.g. "writing schedule word 17"
    QString transaction; // the device transaction that failed, if one did
    int attempts = 0;    // exchanges that transaction tried
    QString file;        // the file involved, if any
    QString reason;      // the OS reason, the device's answer, or what was wrong

    Step what = Step::Other;
    Cause cause = Cause::Other;
    int index = -1;    // register or schedule word
    int page = -1;     // flash page
    int word = -1;     // word of the page
    int value = 0;     // see Step and Cause
    int argument = -1; // the failed transaction's argument byte
    QByteArray reply;  // an invalid reply's eight bytes
};

// Progress of an operation, 0..100.
using Progress = std::function<void(int position)>;

// The result of an operation: success, or a failure with its reason.
class Result {
public:
    static Result Success() { return Result(); }
    static Result Fail(Failure failure);
    static Result Fail(const QString& step, const QString& reason);
    static Result Fail(Step what, Cause cause, const QString& step, const QString& reason);
    // The last failed transaction of `link`, while doing `step`.
    static Result FromLink(const QString& step, const device::Transport& link);
    static Result FromLink(Step what, const QString& step, const device::Transport& link);

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Failure& failure() const { return failure_; }
    Failure& failure() { return failure_; }
    // One line in English: "writing schedule word 17: WriteScheduleWord(17)
    // failed after 3 attempts: no reply could be fetched".
    QString Describe() const;

private:
    bool ok_ = true;
    Failure failure_;
};

} // namespace device
