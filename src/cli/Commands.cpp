// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Commands.h"
#include "cli/FileReasons.h"
#include "cli/Input.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "cli/commands/Rows.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFileLoad.h"

namespace cli {

namespace {

std::vector<Command> makeCommands()
{
    std::vector<Command> table;
    commands::AddList(table);
    commands::AddInfo(table);
    commands::AddClock(table);
    commands::AddScheduleRead(table);
    commands::AddScheduleWrite(table);
    commands::AddScheduleCheck(table);
    commands::AddScheduleDiff(table);
    commands::AddFlash(table);
    commands::AddBootAndRun(table);
    return table;
}

} // namespace

QString DeviceLine(const core::DeviceSession* s)
{
    const auto& id = s->identity().id;
    const hid::UsbPlace usb = s->Usb();
    QString line = QStringLiteral("%1  %2  version %3  id %4")
                       .arg(s->Path(), device::ModeName(s->mode()))
                       .arg(s->identity().version)
                       .arg(id ? QString::number(*id) : QStringLiteral("unread"));
    if (!usb.port.isEmpty())
        line += QStringLiteral("  port ") + usb.port;
    if (!usb.serial.isEmpty())
        line += QStringLiteral("  serial ") + usb.serial;
    if (!usb.Ids().isEmpty())
        line += QStringLiteral("  usb ") + usb.Ids();
    return line;
}

QJsonObject DeviceJson(const core::DeviceSession* s)
{
    auto text = [](const QString& t) { return t.isEmpty() ? QJsonValue() : QJsonValue(t); };
    const hid::UsbPlace usb = s->Usb();
    QJsonObject o;
    o[QStringLiteral("path")] = s->Path();
    o[QStringLiteral("mode")] = device::ModeName(s->mode());
    o[QStringLiteral("version")] = s->identity().version;
    o[QStringLiteral("id")] = s->identity().id ? QJsonValue(double(*s->identity().id)) : QJsonValue();
    o[QStringLiteral("port")] = text(usb.port);
    o[QStringLiteral("serial")] = text(usb.serial);
    o[QStringLiteral("usb_id")] = text(usb.Ids());
    return o;
}

Command DeviceCommand(const QString& name, const QString& arguments, const QString& help, int minArguments,
                      int maxArguments, device::Mode needs, std::function<int(Plan&, Report&)> prepare,
                      std::function<void(Task&)> run)
{
    Command c;
    c.name = name;
    c.arguments = arguments;
    c.help = help;
    c.minArguments = minArguments;
    c.maxArguments = maxArguments;
    c.onSeveral = true;
    c.needs = needs;
    c.prepare = std::move(prepare);
    c.run = std::move(run);
    return c;
}

const std::vector<Command>& Commands()
{
    static const std::vector<Command> rows = makeCommands();
    return rows;
}

const Command* FindCommand(const QStringList& words)
{
    const Command* found = nullptr;
    qsizetype foundWords = 0;
    for (const Command& c : Commands()) {
        const QStringList name = c.name.split(QLatin1Char(' '));
        if (name.size() <= foundWords || words.mid(0, name.size()) != name)
            continue;
        found = &c;
        foundWords = name.size();
    }
    if (!found)
        return nullptr;
    const qsizetype arguments = words.size() - foundWords;
    return arguments >= found->minArguments && arguments <= found->maxArguments ? found : nullptr;
}

qsizetype NameWords(const Command& command)
{
    return command.name.count(QLatin1Char(' ')) + 1;
}

QString SeveralCommands()
{
    QStringList names;
    for (const Command& c : Commands())
        if (c.onSeveral)
            names << c.name;
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString CommandsHelp()
{
    constexpr int Column = 29;
    const QString indent(2 + Column, QLatin1Char(' '));
    QString text;
    for (const Command& c : Commands()) {
        const QString head = c.arguments.isEmpty() ? c.name : c.name + QLatin1Char(' ') + c.arguments;
        text += QStringLiteral("  ") + head;
        if (head.size() < Column)
            text += QString(Column - head.size(), QLatin1Char(' '));
        else
            text += QLatin1Char('\n') + indent;
        text += QString(c.help).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent) + QLatin1Char('\n');
    }
    return text;
}

int TakeSchedule(const schedule::ScheduleLoad& load, Plan& plan, Report& report)
{
    if (load.problem() != schedule::LoadProblem::TooManyLines && !load.FileProblem() && load.dropped() > 0
        && !plan.quiet)
        report.Error(QStringLiteral("%1 empty or comment line(s) skipped").arg(load.dropped()));
    if (!load.ok()) {
        report.Outcome(FileError, English(load));
        return FileError;
    }
    // An empty table is a schedule too, but one that is seldom meant.
    if (load.EmptiesTable())
        report.Error(EmptiesTableWarning(load.source()));
    plan.table = load.table();
    return Done;
}

QString EmptiesTableWarning(const QString& source)
{
    return QStringLiteral("warning: %1 holds no schedule entry: a write empties the device's whole table (all %2 "
                          "entries)")
        .arg(source)
        .arg(device::ScheduleEntryCount);
}

std::optional<schedule::ScheduleLoad> LoadScheduleArgument(const QString& name, Report& report)
{
    schedule::ScheduleLoad load;
    if (name == QLatin1String("-")) {
        QString error;
        // At most one byte more than a schedule file has (the load then says
        // it is too long).
        const QByteArray bytes = ReadStdin(qint64(schedule::MaxScheduleFileSize) + 1, error);
        if (!error.isEmpty()) {
            report.Outcome(FileError, QStringLiteral("standard input cannot be read: %1").arg(error));
            return std::nullopt;
        }
        load = schedule::ScheduleLoad::FromBytes(bytes, QStringLiteral("standard input"));
    } else {
        load = schedule::ScheduleLoad::FromFile(name);
    }
    if (load.FileProblem()) {
        report.Outcome(FileError, English(load));
        return std::nullopt;
    }
    return load;
}

QString EntryCount(qsizetype n)
{
    return n == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(n);
}

} // namespace cli
