// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

namespace os {

// Folder of the running program file, without a trailing separator.
QString ProgramFolder();
// Joins a folder and a file name with the platform's separator.
QString InFolder(const QString& folder, const QString& fileName);

} // namespace os
