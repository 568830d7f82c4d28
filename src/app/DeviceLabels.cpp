// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DeviceLabels.h"

namespace app {

// Builds the Russian label texts for a device's version and identifier; zero selects the ДЕМО
// wording, and two fixed texts stand for values that were not read.
QString VersionText(int32_t version)
{
    if (version == 0)
        return QStringLiteral("Верися ПО : ДЕМО");
    return QStringLiteral("Верися ПО : ") + QString::number(version);
}

QString VersionNotReadText()
{
    return QStringLiteral("Верися ПО не прочитана");
}

QString IdentifierText(uint32_t id)
{
    if (id == 0)
        return QStringLiteral("Идентификатор : ДЕМО");
    // Only the hex digits are upper-cased; the closing h lies outside that call.
    return QStringLiteral("Идентификатор : %1 (%2h)")
        .arg(QString::number(id), QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0')).toUpper());
}

QString IdentifierNotReadText()
{
    return QStringLiteral("Идентификатор не прочитан");
}

} // namespace app
