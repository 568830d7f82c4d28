// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

namespace core {

// The single-instance marker that every program talking to KD718 devices in
// a user session takes: the window for its life, kd718 for its command.
inline const QString MarkerName = QStringLiteral("KD718_some_big_big_unique_atom_name");

} // namespace core
