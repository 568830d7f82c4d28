#pragma once
#include <QString>

namespace device {
class Transport;
}

namespace core {

// What went wrong in an operation, as far as it is known.
struct Failure {
    QString step;        // what the operation was doing, e.g. "writing schedule word 17"
    QString transaction; // the device transaction that failed, if one did
    int attempts = 0;    // exchanges that transaction tried
    QString file;        // the file involved, if any
    QString reason;      // the OS reason, the device's answer, or what was wrong
};

// The result of an operation: success, or a failure with its reason.
class Result {
public:
    static Result Success() { return Result(); }
    static Result Fail(Failure failure);
    static Result Fail(const QString& step, const QString& reason);
    // The last failed transaction of `link`, while doing `step`.
    static Result FromLink(const QString& step, const device::Transport& link);

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Failure& failure() const { return failure_; }
    // One line in English: "writing schedule word 17: WriteScheduleWord(17)
    // failed after 3 attempts: no reply could be fetched".
    QString Describe() const;

private:
    bool ok_ = true;
    Failure failure_;
};

} // namespace core
