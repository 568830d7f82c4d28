// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QCoreApplication>

namespace app {

// Qt's own texts (the buttons of message boxes, the file dialogs and their
// questions, the menus of edit fields) in Russian, like the program's own
// texts, whatever the language of the desktop. Returns false when Qt's
// Russian translation (Debian package qt6-translations-l10n) is missing; the
// texts then stay English.
bool InstallRussianTranslations(QCoreApplication& application);

} // namespace app
