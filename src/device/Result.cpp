// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/Result.h"
#include "device/Transport.h"

namespace device {

// The other Fail overloads and both FromLink functions end here, where ok_ is cleared.
Result Result::Fail(Failure failure)
{
    Result r;
    r.ok_ = false;
    r.failure_ = std::move(failure);
    return r;
}

// Leaves `what` and `cause` at Other, so only the words tell what happened.
Result Result::Fail(const QString& step, const QString& reason)
{
    Failure f;
    f.step = step;
    f.reason = reason;
    return Fail(std::move(f));
}

Result Result::Fail(Step what, Cause cause, const QString& step, const QString& reason)
{
    Failure f;
    f.what = what;
    f.cause = cause;
    f.step = step;
    f.reason = reason;
    return Fail(std::move(f));
}

Result Result::FromLink(const QString& step, const device::Transport& link)
{
    return FromLink(Step::Other, step, link);
}

// Call it before another transaction on the link can fail, since that would replace the error
// copied here. The words and the data are filled from the same error, so both describe the same
// failure.
Result Result::FromLink(Step what, const QString& step, const device::Transport& link)
{
    using Error = device::Transport::Error;
    const Error& e = link.LastError();
    Failure f;
    f.what = what;
    f.step = step;
    f.transaction = QStringLiteral("%1(%2)").arg(e.transaction).arg(e.argument);
    f.argument = e.argument;
    f.attempts = e.attempts;
    f.reason = e.reason;
    f.reply = e.reply;
    // Translates the link's kind of error into a Cause. None means that the link has recorded no
    // kind of failure, so only the reason can tell more.
    switch (e.kind) {
    case Error::NotSent: f.cause = Cause::RequestNotSent; break;
    case Error::DeviceGone: f.cause = Cause::DeviceGone; break;
    case Error::NoReply: f.cause = Cause::NoReply; break;
    case Error::InvalidReply: f.cause = Cause::InvalidReply; break;
    case Error::Stopped: f.cause = Cause::Stopped; break;
    case Error::None: f.cause = Cause::Other; break;
    }
    return Fail(std::move(f));
}

// Uses only the words and the attempt count, not `what`, `cause` or the numbers beside them. Empty
// parts are left out together with their separators.
QString Result::Describe() const
{
    if (ok_)
        return QStringLiteral("done");
    QString text = failure_.step;
    if (!failure_.file.isEmpty())
        text += QStringLiteral(" %1").arg(failure_.file);
    if (!failure_.transaction.isEmpty()) {
        text += QStringLiteral(": %1 failed").arg(failure_.transaction);
        // A transaction refused because the program is closing has made 0 attempts, so its text
        // goes straight from "failed" to the reason.
        if (failure_.attempts > 0)
            text += QStringLiteral(" after %1 attempt%2").arg(failure_.attempts).arg(failure_.attempts == 1 ? "" : "s");
    }
    if (!failure_.reason.isEmpty())
        text += QStringLiteral(": %1").arg(failure_.reason);
    return text;
}

} // namespace device
