/*
 * Builds failed results and words them in one line. The other Fail overload and FromLink end in
 * Fail(Failure), which clears ok_, so what they return counts as failed.
 */
#include "core/Result.h"
#include "device/Transport.h"

namespace core {

Result Result::Fail(Failure failure)
{
    Result r;
    r.ok_ = false;
    r.failure_ = std::move(failure);
    return r;
}

Result Result::Fail(const QString& step, const QString& reason)
{
    Failure f;
    f.step = step;
    f.reason = reason;
    return Fail(std::move(f));
}

// Copies the link's last error, so call it before another transaction on that link can fail and
// replace it.
Result Result::FromLink(const QString& step, const device::Transport& link)
{
    const device::Transport::Error& e = link.LastError();
    Failure f;
    f.step = step;
    f.transaction = QStringLiteral("%1(%2)").arg(e.transaction).arg(e.argument);
    f.attempts = e.attempts;
    f.reason = e.reason;
    return Fail(std::move(f));
}

QString Result::Describe() const
{
    if (ok_)
        return QStringLiteral("done");
    QString text = failure_.step;
    if (!failure_.file.isEmpty())
        text += QStringLiteral(" %1").arg(failure_.file);
    if (!failure_.transaction.isEmpty()) {
        text += QStringLiteral(": %1 failed").arg(failure_.transaction);
        // One attempt gives "after 1 attempt", three give "after 3 attempts"; zero leaves the
        // count out.
        if (failure_.attempts > 0)
            text += QStringLiteral(" after %1 attempt%2").arg(failure_.attempts).arg(failure_.attempts == 1 ? "" : "s");
    }
    if (!failure_.reason.isEmpty())
        text += QStringLiteral(": %1").arg(failure_.reason);
    return text;
}

} // namespace core
