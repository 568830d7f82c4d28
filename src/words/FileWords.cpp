// SPDX-License-Identifier: GPL-3.0-or-later
#include "words/FileWords.h"
#include "schedule/ScheduleFormat.h"

#include <QDir>
#include <QStringList>

namespace words {

namespace {

// Words the Russian messages about files, firmware images, schedules and the running-program
// marker. FileReasonText gives the bare reason, ReadFailureText puts the action and the file name
// before it, and the image and schedule functions build on these two or on texts of their own. The
// functions keep no state and show nothing; they only return the text. Paths go through this
// helper, so that a message has the separators of the platform.
QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

QString MarkerFailedText(const QString& failure)
{
    return QStringLiteral("Не удалось создать метку запущенной программы:\n%1").arg(failure);
}

QString FileReasonText(os::FileFailure failure, int systemError)
{
    // Only the first three cases use `systemError`. The others describe what the name stands for
    // and ignore the number, so a caller with such a failure may pass 0. The reasons start in
    // lower case because they follow a colon.
    switch (failure) {
    case os::FileFailure::None:
    case os::FileFailure::OpenFailed:
    case os::FileFailure::ReadFailed: break;
    case os::FileFailure::Folder: return QStringLiteral("это папка, а не файл.");
    case os::FileFailure::Fifo: return QStringLiteral("это канал (FIFO), а не обычный файл.");
    case os::FileFailure::Device: return QStringLiteral("это файл устройства, а не обычный файл.");
    case os::FileFailure::Socket: return QStringLiteral("это сокет, а не обычный файл.");
    case os::FileFailure::NotRegular: return QStringLiteral("это не обычный файл.");
    }
    return os::SystemErrorText(systemError);
}

QString ReadFailureText(const QString& path, os::FileFailure failure, int systemError)
{
    // Only OpenFailed says that the file could not be opened. Every other failure, a folder for
    // instance, is worded as a failed read.
    const QString verb
        = failure == os::FileFailure::OpenFailed ? QStringLiteral("открыть") : QStringLiteral("прочитать");
    // The three texts go in with one arg call, so a "%2" or "%3" inside a file name is left as it
    // is and not taken for a place to fill.
    return QStringLiteral("Не удалось %1 файл \"%2\":\n%3")
        .arg(verb, shown(path), FileReasonText(failure, systemError));
}

QString NoImageText()
{
    return QStringLiteral("Файл не загружен!");
}

QString EmptyFileText()
{
    return QStringLiteral("Файл пустой!");
}

QString ImageReadErrorText(const QString& fileName, const firmware::ImageLoad& load)
{
    return ReadFailureText(fileName, load.failure, load.systemError);
}

QString ImageProblemsText(const firmware::ImageLoad& load, int limit)
{
    QStringList lines;
    // The switch gives at most one line, and the length check below can add a second.
    switch (load.text) {
    case firmware::ImageText::IntelHex:
        lines << QStringLiteral("это текст в формате Intel HEX, а не двоичный образ памяти (*.cbin);");
        break;
    case firmware::ImageText::SRecord:
        lines << QStringLiteral("это текст в формате Motorola S-record, а не двоичный образ памяти (*.cbin);");
        break;
    case firmware::ImageText::Other:
        lines << QStringLiteral("это текстовый файл, а не двоичный образ памяти (*.cbin);");
        break;
    case firmware::ImageText::None: break;
    }
    if (load.tooLong)
        lines << QStringLiteral("его размер %1 байт больше области программы устройства: "
                                "будут загружены только первые %2 байт;")
                     .arg(load.fileSize)
                     .arg(limit);
    // Every line was written with a semicolon at its end. Each gets a dash, then the last one
    // loses its semicolon, so two problems read "- ...;" and "- ...". The caller supplies the
    // final full stop.
    for (QString& line : lines)
        line.prepend(QStringLiteral("- "));
    // last() needs a list that is not empty; without any problem the result is an empty text.
    if (!lines.isEmpty())
        lines.last().chop(1);
    return lines.join(QLatin1Char('\n'));
}

QString ImageQuestionText(const QString& fileName, const firmware::ImageLoad& load, int limit)
{
    // The full stop after %2 closes the list, in place of the semicolon that ImageProblemsText cut
    // off.
    return QStringLiteral("Файл \"%1\" не похож на программу микроконтроллера:\n%2.\n\nВсё равно загрузить его?")
        .arg(shown(fileName), ImageProblemsText(load, limit));
}

QString ImageQuestionCaption()
{
    return QStringLiteral("Файл программы микроконтроллера");
}

QString SaveFailureText(const schedule::ScheduleSave& save)
{
    using schedule::SaveProblem;
    QString reason;
    // WriteFailed returns from inside the switch because its sentence says "записать". The other
    // failures only set `reason` and share the "сохранить" sentence at the end.
    switch (save.problem) {
    case SaveProblem::None: return {};
    case SaveProblem::Folder: reason = FileReasonText(os::FileFailure::Folder, 0); break;
    // FileReasonText uses its second argument only for None, OpenFailed and ReadFailed, so 0 does
    // for a `kind` that names a sort of file.
    case SaveProblem::NotRegular: reason = FileReasonText(save.kind, 0); break;
    case SaveProblem::NoFolder: reason = QStringLiteral("папки \"%1\" нет.").arg(shown(save.folder)); break;
    case SaveProblem::WriteProtected: reason = QStringLiteral("файл защищён от записи."); break;
    case SaveProblem::FolderTakesNoFile:
        reason = QStringLiteral("в папке \"%1\" нельзя создавать файлы (нет прав на запись).").arg(shown(save.folder));
        break;
    case SaveProblem::OpenFailed: reason = save.detail; break;
    case SaveProblem::WriteFailed:
        return QStringLiteral("Не удалось записать файл \"%1\":\n%2").arg(shown(save.path), save.detail);
    }
    return QStringLiteral("Не удалось сохранить файл \"%1\":\n%2").arg(shown(save.path), reason);
}

QString ScheduleFileProblemText(const schedule::ScheduleLoad& load)
{
    using schedule::LoadProblem;
    // The last three cases give an empty text: a load with too many lines or a bad line is not a
    // problem of the file as a whole, and TooManyLinesText and FormatErrorText have the words for
    // those.
    switch (load.problem()) {
    case LoadProblem::Unreadable: return ReadFailureText(load.source(), load.readFailure(), load.systemError());
    case LoadProblem::TooLarge:
        // The sizes are made into strings first because the arg call that fills several places at
        // once takes only strings.
        return QStringLiteral("Не удалось прочитать файл \"%1\":\nего размер %2 байт, а файл расписания "
                              "не бывает больше %3 байт.")
            .arg(shown(load.source()), QString::number(load.size()), QString::number(schedule::MaxScheduleFileSize));
    case LoadProblem::Utf16LE:
    case LoadProblem::Utf16BE:
    case LoadProblem::Utf32LE:
    case LoadProblem::Utf32BE:
        return QStringLiteral("Файл \"%1\" записан в кодировке %2.\n"
                              "Сохраните его как обычный текст (ANSI или UTF-8) и повторите.")
            .arg(shown(load.source()), schedule::EncodingName(load.problem()));
    case LoadProblem::None:
    case LoadProblem::TooManyLines:
    case LoadProblem::BadLine: break;
    }
    return {};
}

QString TooManyLinesText()
{
    // The 120 is part of the text and comes from no constant, so a change of the limit has to be
    // made here too.
    return QStringLiteral("Превышено количество строк расписания(>120).\nОперация прервана.");
}

QString DroppedLinesText(int dropped)
{
    return QStringLiteral("Удалено пустых строк или комментариев : ") + QString::number(dropped);
}

QString FormatErrorText(int lineNumber)
{
    // The number is shown as passed, so it has to be counted the way the user counts lines: 7
    // gives "Ошибка формата в строке 7."
    return QStringLiteral("Ошибка формата в строке ") + QString::number(lineNumber)
        + QStringLiteral(".\nОперация прервана.");
}

QString EmptyScheduleQuestion()
{
    return QStringLiteral("В файле нет ни одной записи расписания.\n"
                          "Все записи расписания устройства будут удалены.\n"
                          "Записать пустое расписание?");
}

QString EmptyScheduleCaption()
{
    return QStringLiteral("Файл расписания");
}

} // namespace words
