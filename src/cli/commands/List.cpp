// SPDX-License-Identifier: GPL-3.0-or-later
// list: every KD718 seen, identified or not, and what keeps one from use.
#include "BuildSettings.h"
#include "cli/DeviceChoice.h"
#include "cli/Report.h"
#include "cli/commands/Rows.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>

namespace cli::commands {

namespace {

// Devices that report one identifier and are not known to sit on different
// USB ports cannot be told apart after a restart: every command but info
// refuses them.
void noteTwins(const std::vector<core::DeviceSession*>& all, const core::DeviceHub& hub, Report& report)
{
    // A QMap sorts by key, so the messages come in rising order of identifier, whatever the order
    // of the sessions.
    QMap<uint32_t, QStringList> paths;
    // The identifier is optional and is tested before it is dereferenced as the key. A session
    // without one, or one for which the hub names no twin, adds no path.
    for (auto* s : all)
        if (s->identity().id && !hub.Twin(s).isEmpty())
            paths[*s->identity().id] << s->Path();
    // A twin may be missing from the given sessions, leaving one path under its identifier; such
    // an entry gets no message. Two paths under identifier 7 give one message that names both.
    for (auto it = paths.cbegin(); it != paths.cend(); ++it)
        if (it.value().size() > 1)
            report.Error(QStringLiteral("identifier %1 is reported by %2 devices (%3): they cannot be told apart, "
                                        "and commands other than info refuse them")
                             .arg(it.key())
                             .arg(it.value().size())
                             .arg(it.value().join(QStringLiteral(", "))));
}

// Returns true when it has reported a problem, which list uses to hold back its message that
// nothing is attached.
bool noteAccessProblem(const core::DeviceHub& hub, Report& report)
{
    const QString node = hub.AccessProblem();
    if (node.isEmpty())
        return false;
    report.Error(QStringLiteral("no access to %1 - install the udev rule (see Troubleshooting in " KD718_DOCS_FOLDER
                                "/window.md)")
                     .arg(node));
    return true;
}

int list(const Choice& seen, const core::DeviceHub& hub, Report& report)
{
    if (report.Json()) {
        QJsonArray array;
        for (auto* s : seen.sessions)
            array.append(DeviceJson(s));
        // Unidentified devices carry null for mode, version and id, and the reason under "error",
        // so a reader of the array can tell them from the identified ones.
        for (const UnidentifiedDevice& u : seen.unidentified)
            array.append(QJsonObject {{QStringLiteral("path"), u.path},
                                      {QStringLiteral("port"), u.port.isEmpty() ? QJsonValue() : QJsonValue(u.port)},
                                      {QStringLiteral("mode"), QJsonValue()},
                                      {QStringLiteral("version"), QJsonValue()},
                                      {QStringLiteral("id"), QJsonValue()},
                                      {QStringLiteral("error"), u.why.Describe()}});
        report.Document(QJsonDocument(array));
    } else {
        for (auto* s : seen.sessions)
            report.Line(DeviceLine(s));
        for (const UnidentifiedDevice& u : seen.unidentified)
            report.Line(u.Line());
    }
    noteTwins(seen.sessions, hub, report);
    // The access check stands first in the condition so that it runs even when devices were found.
    // "Nothing attached" is said only if there is no access problem and both lists are empty.
    if (!noteAccessProblem(hub, report) && seen.sessions.empty() && seen.unidentified.empty())
        report.Error(QStringLiteral("no KD718 is attached"));
    // An empty list is no failure: the status is Done here too.
    return Done;
}

} // namespace

void AddList(std::vector<Command>& table)
{
    // The row is filled field by field rather than by DeviceCommand: it has a listing function,
    // which gets all the devices seen, in place of a run function for one device.
    Command& c = table.emplace_back();
    c.name = QStringLiteral("list");
    c.help = QStringLiteral("every attached KD718: path, mode, firmware version, identifier");
    c.listing = list;
}

} // namespace cli::commands
