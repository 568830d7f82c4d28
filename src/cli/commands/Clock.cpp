// SPDX-License-Identifier: GPL-3.0-or-later
// clock: the device clock, how far it is from the host's (--max-offset
// fails a clock further off), and on several devices the one furthest off;
// clock set: the host's time, or a given one.
#include "cli/Options.h"
#include "cli/Report.h"
#include "cli/Task.h"
#include "cli/commands/Rows.h"
#include "os/HostClock.h"

#include <cstdlib>
#include <memory>
#include <optional>

namespace cli::commands {

namespace {

// How far a device clock (its text as read) is from the host's time when it
// was read: seconds, positive when the device is ahead; nothing when the
// text is no valid time.
std::optional<qint64> clockOffset(const QString& clockText, const QDateTime& host)
{
    const std::optional<QDateTime> device = device::ClockTextTime(clockText);
    if (!device || !host.isValid())
        return std::nullopt;
    // The device counts whole seconds: the host's time is cut to them too.
    QDateTime hostSeconds = host;
    hostSeconds.setTime(QTime(host.time().hour(), host.time().minute(), host.time().second()));
    // Both are local wall-clock time: the device keeps the host's.
    return hostSeconds.secsTo(*device);
}

// "in step with the host", "12 s behind the host", "1 h 02 min 5 s ahead of the host".
QString offsetText(qint64 seconds)
{
    if (seconds == 0)
        return QStringLiteral("in step with the host");
    const qint64 s = seconds < 0 ? -seconds : seconds;
    QString amount;
    if (s >= 86400)
        amount = QStringLiteral("%1 d %2 h ").arg(s / 86400).arg(s % 86400 / 3600);
    else if (s >= 3600)
        amount = QStringLiteral("%1 h %2 min ").arg(s / 3600).arg(s % 3600 / 60, 2, 10, QLatin1Char('0'));
    else if (s >= 60)
        amount = QStringLiteral("%1 min ").arg(s / 60);
    if (s < 86400)
        amount += QStringLiteral("%1 s ").arg(s % 60);
    return amount + (seconds < 0 ? QStringLiteral("behind the host") : QStringLiteral("ahead of the host"));
}

void runClock(Task& t)
{
    auto reading = std::make_shared<device::ClockReading>();
    auto host = std::make_shared<QDateTime>();
    t.Run(
        [reading, host](device::Transport& link) {
            const device::Result read = device::ReadClock(link, *reading);
            *host = QDateTime::currentDateTime();
            return read;
        },
        [&t, reading, host](const device::Result& r) {
            if (!r)
                return t.Fail(r);
            // How far the device's clock is from the host's when it was read.
            const std::optional<qint64> offset = clockOffset(reading->text, *host);
            const QString distance = offset ? offsetText(*offset) : QStringLiteral("not a valid date and time");
            t.cells.detail = reading->text + QStringLiteral("  ") + distance;
            const QJsonObject json {
                {QStringLiteral("clock"), reading->text},
                {QStringLiteral("host"), host->toString(Qt::ISODate)},
                {QStringLiteral("offset_seconds"), offset ? QJsonValue(double(*offset)) : QJsonValue()}};
            // --max-offset: a clock further off fails its row.
            const int most = t.plan().maxOffset;
            if (most >= 0 && (!offset || std::abs(*offset) > most))
                return t.Fail(
                    device::Result::Fail(QStringLiteral("checking the clock"),
                                         QStringLiteral("%1 is %2%3")
                                             .arg(reading->text, distance,
                                                  offset ? QStringLiteral(", more than %1 s").arg(most) : QString())),
                    OperationFailed, json);
            t.Succeed(reading->text, json);
        });
}

// After the table of the clocks of several devices: the one furthest from
// the host's.
void clockNotes(const std::vector<Row>& rows, const Plan&, Report& report)
{
    const Row* furthest = nullptr;
    qint64 most = -1;
    int invalid = 0;
    for (const Row& r : rows) {
        const QJsonValue offset = r.json.value(QStringLiteral("offset_seconds"));
        if (r.json.contains(QStringLiteral("clock")) && !offset.isDouble())
            ++invalid;
        if (offset.isDouble() && std::abs(qint64(offset.toDouble())) > most) {
            most = std::abs(qint64(offset.toDouble()));
            furthest = &r;
        }
    }
    if (furthest)
        report.Error(QStringLiteral("the clock furthest from the host's is %1's: %2")
                         .arg(furthest->id ? QString::number(*furthest->id) : furthest->path,
                              offsetText(qint64(furthest->json.value(QStringLiteral("offset_seconds")).toDouble()))));
    if (invalid > 0)
        report.Error(QStringLiteral("%1 clock(s) hold no valid date and time").arg(invalid));
}

// clock set: the time to set, in the host's local time (the device keeps
// local time). A time with an offset or Z is converted.
int prepareClockSet(Plan& plan, Report& report)
{
    const QString given = plan.arguments.value(0, QStringLiteral("now"));
    if (given != QLatin1String("now")) {
        plan.when = QDateTime::fromString(given, Qt::ISODate);
        if (!plan.when.isValid()) {
            report.Outcome(UsageError,
                           QStringLiteral("not a date and time: %1 (use YYYY-MM-DDTHH:MM:SS, optionally with Z or "
                                          "an offset such as +05:00)")
                               .arg(given));
            return UsageError;
        }
        if (plan.when.timeSpec() != Qt::LocalTime)
            plan.when = plan.when.toLocalTime();
    }
    const QDateTime t = plan.when.isValid() ? plan.when : QDateTime::currentDateTime();
    if (!device::ClockYearSupported(t.date().year())) {
        report.Outcome(UsageError,
                       QStringLiteral("the device clock holds the years %1 to %2 only, not %3")
                           .arg(device::FirstClockYear)
                           .arg(device::LastClockYear)
                           .arg(t.date().year()));
        return UsageError;
    }
    return Done;
}

void runClockSet(Task& t)
{
    // "now" is the host's time when the registers are written, read by the
    // core after the device's pause; a given time is written as given.
    static const os::SystemClock hostClock {};
    const QDateTime given = t.plan().when;
    auto written = std::make_shared<QDateTime>(given);
    t.SetPhase(QStringLiteral("clock"));
    t.Run(
        [given, written](device::Transport& link) {
            return given.isValid() ? device::SetClock(link, given)
                                   : device::SetClockToHostTime(link, hostClock, written.get());
        },
        [&t, written](const device::Result& r) {
            if (!r)
                return t.Fail(r);
            const QString text = written->toString(Qt::ISODate);
            t.Succeed(QStringLiteral("clock set to %1").arg(text), {{QStringLiteral("clock"), text}});
        });
}

} // namespace

void AddClock(std::vector<Command>& table)
{
    using device::Mode;
    Command& clock = table.emplace_back(
        DeviceCommand(QStringLiteral("clock"), {},
                      QStringLiteral("prints the device clock: HH:MM:SS DD/MM/20YY (W); with several\n"
                                     "devices, how far each is from the host's clock and which is furthest"),
                      0, 0, Mode::Application, {}, runClock));
    clock.tableNotes = clockNotes;
    table.push_back(DeviceCommand(QStringLiteral("clock set"), QStringLiteral("[now|YYYY-MM-DDTHH:MM:SS[Z|+HH:MM]]"),
                                  QStringLiteral("sets the device clock (default: now, the host's local time); a time\n"
                                                 "with Z or an offset is converted to the host's local time"),
                                  0, 1, Mode::Application, prepareClockSet, runClockSet));
}

} // namespace cli::commands
