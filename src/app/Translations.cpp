// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Translations.h"
#include "app/WindowTexts.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstring>

namespace app {

namespace {

// Qt's Russian translation keeps the button "OK" in Latin letters; Russian
// programs write it in Cyrillic (OkButtonText).
class CyrillicOk : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (context && source && std::strcmp(context, "QPlatformTheme") == 0 && std::strcmp(source, "OK") == 0)
            return OkButtonText();
        return QString();
    }
    bool isEmpty() const override { return false; }
};

} // namespace

bool InstallRussianTranslations(QCoreApplication& application)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    // Dates and sizes in the file dialogs.
    QLocale::setDefault(russian);
    auto* qt = new QTranslator(&application);
    if (!qt->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete qt;
        return false;
    }
    QCoreApplication::installTranslator(qt);
    // Installed last, so asked first.
    QCoreApplication::installTranslator(new CyrillicOk(&application));
    return true;
}

} // namespace app
