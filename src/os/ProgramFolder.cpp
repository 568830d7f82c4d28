// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace os {

QString ProgramFolder()
{
    QString path = QCoreApplication::applicationFilePath();
    // Without an application object Qt gives no path, so the kernel's link to the running program
    // is read.
    if (path.isEmpty()) {
        char buffer[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n > 0)
            path = QString::fromLocal8Bit(buffer, int(n));
    }
    // "/opt/kd718/tool" has its last slash at 10, and left(10) gives "/opt/kd718".
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return path.left(slash);
}

QString InFolder(const QString& folder, const QString& fileName)
{
    return folder + QLatin1Char('/') + fileName;
}

} // namespace os
