// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <cstdint>

namespace app {

// Label texts of the identified device.
QString VersionText(int32_t version);      // "Верися ПО : 261", or ДЕМО for 0
QString VersionNotReadText();              // "Верися ПО не прочитана"
QString IdentifierText(uint32_t id);       // "Идентификатор : 300 (0000012Ch)", or ДЕМО for 0
QString IdentifierNotReadText();           // "Идентификатор не прочитан"

} // namespace app
