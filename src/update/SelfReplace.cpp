#include "update/SelfReplace.h"
#include "update/ProgramFileCheck.h"

#include <QFile>
#include <QFileInfo>

namespace update {

namespace {

constexpr QFileDevice::Permissions UserRun =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

} // namespace

bool CopyProgramFile(const QString& program, const QString& target)
{
    QFile::remove(target);
    if (!QFile::copy(program, target))
        return false;
    return QFile::setPermissions(target, QFile::permissions(program));
}

ReplaceResult ReplaceProgramFile(const QString& download, const QString& program, const QString& publisherKeyHex,
                                 int runningVersion, QFileDevice::Permissions fallback)
{
    if (!IsNewerProgram(SignedVersionOfFile(download, publisherKeyHex), runningVersion)) {
        QFile::remove(download);
        return ReplaceResult::NotAuthentic;
    }
    const QFileInfo old(program);
    const QFileDevice::Permissions permissions = (old.exists() ? old.permissions() : fallback) | UserRun;
    QFile::remove(program);
    if (!QFile::rename(download, program))
        return ReplaceResult::NotReplaced;
    QFile::setPermissions(program, permissions);
    return ReplaceResult::Replaced;
}

} // namespace update
