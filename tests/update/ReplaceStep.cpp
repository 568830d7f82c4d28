// SPDX-License-Identifier: GPL-3.0-or-later
// The updater's replacement of the program file alone, for the test that
// stops it at each of its system calls:
//   kd718_replace_step FOLDER PUBLISHER_KEY
// puts FOLDER/version in place of FOLDER/KD718.exe as a program of version 3
// would; the exit status is the result (0 replaced).
//   kd718_replace_step FOLDER copy
// saves FOLDER/KD718.exe as FOLDER/KD718_V3.exe, as the hand-over does (0 saved).
#include "update/SelfReplace.h"

#include <QDir>

#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 10;
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QString key = QString::fromLatin1(argv[2]);
    // Marks the start of the step in a trace of the process.
    ::syscall(SYS_getppid);
    if (key == QLatin1String("copy"))
        return update::CopyProgramFile(folder.filePath(QStringLiteral("KD718.exe")),
                                       folder.filePath(QStringLiteral("KD718_V3.exe")))
            ? 0
            : 1;
    const update::ReplaceResult result = update::ReplaceProgramFile(
        folder.filePath(QStringLiteral("version")), folder.filePath(QStringLiteral("KD718.exe")), key, 3,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return int(result);
}
