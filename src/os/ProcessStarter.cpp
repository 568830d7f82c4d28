// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/ProcessStarter.h"

#include <QProcess>

namespace os {

// True means the program was started; how it later ends is not reported.
bool QtProcessStarter::StartDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

} // namespace os
