// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/FileReasons.h"

#include <QStringList>

namespace cli {

namespace {

// Fits a system message into the middle of a sentence, after a colon: "No such file" becomes "no
// such file". The empty text is tested because it has no first character to change.
QString lowerFirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

} // namespace

// Gives only the reason, without a file name, for the functions below to put into their sentences.
// `systemError` is read for OpenFailed and ReadFailed alone; the other failures ignore it.
QString English(os::FileFailure failure, int systemError)
{
    switch (failure) {
    case os::FileFailure::None: return {};
    case os::FileFailure::OpenFailed:
    case os::FileFailure::ReadFailed: return lowerFirst(os::EnglishSystemErrorText(systemError));
    case os::FileFailure::Folder: return QStringLiteral("it is a folder, not a file");
    case os::FileFailure::Fifo: return QStringLiteral("it is a FIFO, not a regular file");
    case os::FileFailure::Device: return QStringLiteral("it is a device, not a regular file");
    case os::FileFailure::Socket: return QStringLiteral("it is a socket, not a regular file");
    case os::FileFailure::NotRegular: return QStringLiteral("it is not a regular file");
    }
    // The switch has no default, so that a compiler that checks enum switches can point out a new
    // failure without a text. A value outside the enumerators ends here, with an empty reason.
    return {};
}

// An empty text means that the schedule loaded without a problem.
QString English(const schedule::ScheduleLoad& load)
{
    const QString name = load.source();
    switch (load.problem()) {
    case schedule::LoadProblem::None: return {};
    case schedule::LoadProblem::Unreadable:
        // Only OpenFailed says "open"; each other failure says "read", so a folder gives "cannot
        // read NAME: it is a folder, not a file".
        return QStringLiteral("cannot %1 %2: %3")
            .arg(load.readFailure() == os::FileFailure::OpenFailed ? QStringLiteral("open") : QStringLiteral("read"),
                 name, English(load.readFailure(), load.systemError()));
    case schedule::LoadProblem::TooLarge:
        return QStringLiteral("%1 has more than %2 bytes, more than a schedule file ever has")
            .arg(name)
            .arg(schedule::MaxScheduleFileSize);
    case schedule::LoadProblem::Utf16LE:
    case schedule::LoadProblem::Utf16BE:
    case schedule::LoadProblem::Utf32LE:
    case schedule::LoadProblem::Utf32BE:
        // The four encodings share one sentence; the problem itself tells EncodingName which name
        // to put in.
        return QStringLiteral("%1 is %2 text; save it as plain text (ASCII or UTF-8)")
            .arg(name, schedule::EncodingName(load.problem()));
    case schedule::LoadProblem::TooManyLines:
        return QStringLiteral("%1 has %2 schedule lines; the device holds %3")
            .arg(name)
            .arg(load.lines().size())
            .arg(schedule::MaxScheduleLines);
    case schedule::LoadProblem::BadLine: {
        // The bad line is asked for in this case alone. The braces around the case keep the
        // reference local to it, as a jump to a later label may not pass its initialization.
        const schedule::ScheduleLine& line = load.badLine();
        // At most the first 60 characters are quoted, so a long line cannot flood the message; a
        // shorter one is shown whole.
        return QStringLiteral("%1, line %2: not a schedule line: %3")
            .arg(name)
            .arg(line.fileLine)
            .arg(line.text.left(60));
    }
    }
    return {};
}

// Each case sets only the reason, and the last line puts the path before it. None returns early,
// so a successful save gives an empty text.
QString English(const schedule::ScheduleSave& save)
{
    QString reason;
    switch (save.problem) {
    case schedule::SaveProblem::None: return {};
    case schedule::SaveProblem::Folder: reason = QStringLiteral("it is a folder, not a file"); break;
    // 0 can stand for the system error, since a kind of file that is not regular gets a fixed text
    // that does not use it.
    case schedule::SaveProblem::NotRegular: reason = English(save.kind, 0); break;
    case schedule::SaveProblem::NoFolder:
        reason = QStringLiteral("the folder %1 does not exist").arg(save.folder);
        break;
    case schedule::SaveProblem::WriteProtected: reason = QStringLiteral("the file is write-protected"); break;
    case schedule::SaveProblem::FolderTakesNoFile:
        reason = QStringLiteral("no file may be made in the folder %1 (no write permission)").arg(save.folder);
        break;
    case schedule::SaveProblem::OpenFailed:
    // The save brings its own text here, which is used unchanged, without lowerFirst.
    case schedule::SaveProblem::WriteFailed: reason = save.detail; break;
    }
    // Both texts go into one arg() call, which fills the markers in a single pass: a "%2" within
    // the path is not taken for a marker.
    return QStringLiteral("saving the schedule to %1: %2").arg(save.path, reason);
}

// Programmable() alone decides whether there is a message; the checks after it only explain the
// refusal.
QString English(const firmware::ImageLoad& load)
{
    if (load.Programmable())
        return {};
    // The status, the kind of text and the length are looked at independently, so one file can
    // have several problems. An Intel HEX file that is also too long gets both reasons, joined by
    // "; ".
    QStringList problems;
    switch (load.status) {
    case firmware::ImageStatus::Unreadable: problems << English(load.failure, load.systemError); break;
    case firmware::ImageStatus::Empty: problems << QStringLiteral("the file is empty"); break;
    case firmware::ImageStatus::Loaded: break;
    }
    switch (load.text) {
    case firmware::ImageText::IntelHex:
        problems << QStringLiteral("it is Intel HEX text, not a raw flash image (*.cbin)");
        break;
    case firmware::ImageText::SRecord:
        problems << QStringLiteral("it is Motorola S-record text, not a raw flash image (*.cbin)");
        break;
    case firmware::ImageText::Other:
        problems << QStringLiteral("it is a text file, not a raw flash image (*.cbin)");
        break;
    case firmware::ImageText::None: break;
    }
    if (load.tooLong)
        problems << QStringLiteral("its %1 bytes do not fit the device's %2-byte flash area")
                        .arg(load.fileSize)
                        .arg(device::FlashAreaSize);
    return QStringLiteral("reading the firmware file %1: %2").arg(load.file, problems.join(QStringLiteral("; ")));
}

} // namespace cli
