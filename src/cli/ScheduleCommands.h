// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The commands for schedules across a site: schedule check (a file, no
// device), schedule diff (a device's table against a file, entry by entry),
// schedule read into a folder (one file per device), and the clock's
// distance from the host's.
#include "cli/Commands.h"
#include "device/Result.h"
#include "device/Identification.h"
#include "schedule/ScheduleTransfer.h"
#include "schedule/ScheduleTable.h"

#include <QDateTime>
#include <QJsonArray>
#include <QString>

#include <optional>
#include <vector>

namespace cli {

// Adds the rows of schedule check and schedule diff.
void AddScheduleRows(std::vector<Command>& rows);

// schedule read on several devices: FOLDER (made when missing) gets one
// file per device, named by its identifier.
int PrepareScheduleFolder(Plan& plan, Report& report);
void SaveIntoFolder(Task& task, const schedule::ScheduleTable& table);

// The non-empty entries of a table, each as its fields ("entry" from 1).
QJsonArray TableJson(const schedule::ScheduleTable& table);

// How far a device clock (its text as read) is from the host's time when it
// was read: seconds, positive when the device is ahead; nothing when the
// text is no valid time.
std::optional<qint64> ClockOffset(const QString& clockText, const QDateTime& host);
// "in step with the host", "12 s behind the host", "1 h 02 min 5 s ahead of the host".
QString OffsetText(qint64 seconds);

} // namespace cli
