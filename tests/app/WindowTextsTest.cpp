// SPDX-License-Identifier: GPL-3.0-or-later
// The window's words for what the libraries report as data: file problems,
// failed saves, schedule files that give no lines, suspect firmware files.
// The bench window words the same data in the same words.
#include "app/WindowTexts.h"
#include "station/StationTexts.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

using os::FileFailure;
using schedule::SaveProblem;

// Feeds hand-made load and save results to the functions that word them, and compares the complete
// message, line breaks included. Most tests run each row through both app and station, so the two
// windows are held to one expected text; the last compares the two directly. The helpers fill in
// only the fields the wording needs, and just the schedule test goes through real loading, from a
// missing file and from bytes in memory. An empty string means that there is nothing to report.
firmware::ImageLoad unreadable(FileFailure failure, int systemError)
{
    firmware::ImageLoad load;
    load.failure = failure;
    load.systemError = systemError;
    return load;
}

// Path and folder are the same for each problem, with a space in them to show that the quotes
// enclose the whole name. The kind matters for NotRegular, and the detail is the system's own
// reason for a failed open or write.
schedule::ScheduleSave save(SaveProblem problem, FileFailure kind = FileFailure::None, QString detail = {})
{
    schedule::ScheduleSave s;
    s.problem = problem;
    s.path = QStringLiteral("/srv/site 1/KD718.shd");
    s.folder = QStringLiteral("/srv/site 1");
    s.kind = kind;
    s.detail = detail;
    return s;
}

TEST(WindowTexts, FileThatCannotBeReadNamesTheFileAndTheReason)
{
    const QString file = QStringLiteral("/srv/fw 1/KD718.cbin");
    // The heading ends with a line break, so the reason stands on a line of its own.
    const QString cannotOpen = QStringLiteral("Не удалось открыть файл \"/srv/fw 1/KD718.cbin\":\n");
    const QString cannotRead = QStringLiteral("Не удалось прочитать файл \"/srv/fw 1/KD718.cbin\":\n");
    // A failed open has its own heading, and the other failures share the one for reading. Only
    // OpenFailed and ReadFailed carry a system error; for a folder, FIFO, device or socket the
    // kind of file is the reason, and the error stays 0. The system's words come from
    // os::SystemErrorText, as they can vary with the platform.
    const struct {
        FileFailure failure;
        int systemError;
        QString text;
    } rows[] = {
        {FileFailure::OpenFailed, ENOENT, cannotOpen + os::SystemErrorText(ENOENT)},
        {FileFailure::ReadFailed, EIO, cannotRead + os::SystemErrorText(EIO)},
        {FileFailure::Folder, 0, cannotRead + QStringLiteral("это папка, а не файл.")},
        {FileFailure::Fifo, 0, cannotRead + QStringLiteral("это канал (FIFO), а не обычный файл.")},
        {FileFailure::Device, 0, cannotRead + QStringLiteral("это файл устройства, а не обычный файл.")},
        {FileFailure::Socket, 0, cannotRead + QStringLiteral("это сокет, а не обычный файл.")},
        {FileFailure::NotRegular, 0, cannotRead + QStringLiteral("это не обычный файл.")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.failure));
        EXPECT_EQ(app::ReadFailureText(file, row.failure, row.systemError), row.text);
        // The image variant takes failure and error out of the load result and must arrive at the
        // same text as the plain one.
        EXPECT_EQ(app::ImageReadErrorText(file, unreadable(row.failure, row.systemError)), row.text);
        EXPECT_EQ(station::ImageReadErrorText(file, unreadable(row.failure, row.systemError)), row.text);
    }
}

TEST(WindowTexts, FailedSaveNamesTheFileAndTheReason)
{
    const QString cannotSave = QStringLiteral("Не удалось сохранить файл \"/srv/site 1/KD718.shd\":\n");
    // No problem gives an empty text. WriteFailed has a heading of its own (the file could not be
    // written), while the rest, OpenFailed included, say that it could not be saved. NoFolder and
    // FolderTakesNoFile name the folder as well as the file.
    const struct {
        schedule::ScheduleSave save;
        QString text;
    } rows[] = {
        {save(SaveProblem::None), QString()},
        {save(SaveProblem::Folder), cannotSave + QStringLiteral("это папка, а не файл.")},
        {save(SaveProblem::NotRegular, FileFailure::Fifo),
         cannotSave + QStringLiteral("это канал (FIFO), а не обычный файл.")},
        {save(SaveProblem::NotRegular, FileFailure::Device),
         cannotSave + QStringLiteral("это файл устройства, а не обычный файл.")},
        {save(SaveProblem::NoFolder), cannotSave + QStringLiteral("папки \"/srv/site 1\" нет.")},
        {save(SaveProblem::WriteProtected), cannotSave + QStringLiteral("файл защищён от записи.")},
        {save(SaveProblem::FolderTakesNoFile),
         cannotSave + QStringLiteral("в папке \"/srv/site 1\" нельзя создавать файлы (нет прав на запись).")},
        {save(SaveProblem::OpenFailed, FileFailure::None, QStringLiteral("Too many open files")),
         cannotSave + QStringLiteral("Too many open files")},
        {save(SaveProblem::WriteFailed, FileFailure::None, QStringLiteral("No space left on device")),
         QStringLiteral("Не удалось записать файл \"/srv/site 1/KD718.shd\":\nNo space left on device")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.save.problem));
        EXPECT_EQ(app::SaveFailureText(row.save), row.text);
        EXPECT_EQ(station::SaveFailureText(row.save), row.text);
    }
}

TEST(WindowTexts, ScheduleFileWithoutLinesNamesTheFileAndTheReason)
{
    QTemporaryDir dir;
    // Nothing creates this file, so loading it fails with ENOENT.
    const QString missing = dir.filePath(QStringLiteral("missing.shd"));
    // A valid line: alone it makes the "good" row, and with "x" after it the row with a bad second
    // line.
    const QByteArray line = "05/03/24 3 09:07:45 CH2 ON\r\n";
    // The large file is one byte over the limit, 1048576 + 1 = 1048577, and both numbers appear in
    // the text. The encoded samples start with a byte order mark: ff fe for UTF-16 LE, 00 00 fe ff
    // for UTF-32 BE. A bad line leaves the text empty, because this function speaks only about the
    // file as a whole.
    const struct {
        const char* name;
        schedule::ScheduleLoad load;
        QString text;
    } rows[] = {
        {"unreadable", schedule::ScheduleLoad::FromFile(missing),
         QStringLiteral("Не удалось открыть файл \"%1\":\n%2").arg(missing, os::SystemErrorText(ENOENT))},
        // A name with a place marker of its own keeps it.
        {"too large",
         schedule::ScheduleLoad::FromBytes(QByteArray(schedule::MaxScheduleFileSize + 1, '#'), "big%2.shd"),
         QStringLiteral(
             "Не удалось прочитать файл \"big%2.shd\":\nего размер 1048577 байт, а файл расписания не бывает "
             "больше 1048576 байт.")},
        {"UTF-16", schedule::ScheduleLoad::FromBytes(QByteArray::fromHex("fffe300035002f00"), "in.shd"),
         QStringLiteral("Файл \"in.shd\" записан в кодировке UTF-16 LE.\n"
                        "Сохраните его как обычный текст (ANSI или UTF-8) и повторите.")},
        {"UTF-32 BE", schedule::ScheduleLoad::FromBytes(QByteArray::fromHex("0000feff0000003000000035"), "in.shd"),
         QStringLiteral("Файл \"in.shd\" записан в кодировке UTF-32 BE.\n"
                        "Сохраните его как обычный текст (ANSI или UTF-8) и повторите.")},
        // Problems of the lines have messages of their own.
        {"a bad line", schedule::ScheduleLoad::FromBytes(line + "x\r\n", "in.shd"), QString()},
        {"good", schedule::ScheduleLoad::FromBytes(line, "in.shd"), QString()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(app::ScheduleFileProblemText(row.load), row.text);
        EXPECT_EQ(station::ScheduleFileProblemText(row.load), row.text);
    }
}

TEST(WindowTexts, SuspectImageQuestionListsEveryProblem)
{
    firmware::ImageLoad load;
    load.status = firmware::ImageStatus::Loaded;
    // The size is used in the text when tooLong is set. Rows with tooLong false keep these 40000
    // bytes and still expect no word about size, so the functions must go by the flag and not
    // compare the sizes themselves.
    load.fileSize = 40000;
    // The text supplies the full stop after %1, so the problems come without one; two of them are
    // joined by a semicolon and a line break.
    const QString ask = QStringLiteral("Файл \"/srv/fw.hex\" не похож на программу микроконтроллера:\n%1.\n\n"
                                       "Всё равно загрузить его?");
    const QString hex = QStringLiteral("- это текст в формате Intel HEX, а не двоичный образ памяти (*.cbin)");
    // The 28668 is the limit handed to ImageQuestionText below. Of 40000 bytes, the last 11332
    // would be left out.
    const QString tooLong = QStringLiteral("- его размер 40000 байт больше области программы устройства: будут "
                                           "загружены только первые 28668 байт");
    // Each kind of text is tried alone, then the size alone, then both together, where the kind of
    // text must come before the size.
    const struct {
        firmware::ImageText text;
        bool tooLong;
        QString question;
    } rows[] = {
        {firmware::ImageText::IntelHex, false, ask.arg(hex)},
        {firmware::ImageText::SRecord, false,
         ask.arg(QStringLiteral("- это текст в формате Motorola S-record, а не двоичный образ памяти (*.cbin)"))},
        {firmware::ImageText::Other, false,
         ask.arg(QStringLiteral("- это текстовый файл, а не двоичный образ памяти (*.cbin)"))},
        {firmware::ImageText::None, true, ask.arg(tooLong)},
        {firmware::ImageText::IntelHex, true, ask.arg(hex + QStringLiteral(";\n") + tooLong)},
    };
    for (const auto& row : rows) {
        // Gives each row its own number: the kind of text doubled, plus one when the image is too
        // long.
        SCOPED_TRACE(int(row.text) * 2 + row.tooLong);
        load.text = row.text;
        load.tooLong = row.tooLong;
        // Only the two fields set above change from row to row; the status stays Loaded, since a
        // suspect image was read without trouble.
        EXPECT_EQ(app::ImageQuestionText(QStringLiteral("/srv/fw.hex"), load, 28668), row.question);
        EXPECT_EQ(station::ImageQuestionText(QStringLiteral("/srv/fw.hex"), load, 28668), row.question);
    }
}

TEST(WindowTexts, BenchWindowSaysTheWindowsMessagesInItsWords)
{
    // The pairs are compared with each other and not with fixed strings, so a message may be
    // reworded as long as both windows change together. The 3, the 7 and the "x" are samples that
    // must turn up alike on both sides.
    const struct {
        const char* name;
        QString window;
        QString bench;
    } rows[] = {
        {"empty image", app::EmptyFileText(), station::EmptyFileText()},
        {"no image", app::NoImageText(), station::NoImageText()},
        {"image question caption", app::ImageQuestionCaption(), station::ImageQuestionCaption()},
        {"too many lines", app::TooManyLinesText(), station::TooManyLinesText()},
        {"dropped lines", app::DroppedLinesText(3), station::DroppedLinesText(3)},
        {"format error", app::FormatErrorText(7), station::FormatErrorText(7)},
        {"empty schedule", app::EmptyScheduleQuestion(), station::EmptyScheduleQuestion()},
        {"empty schedule caption", app::EmptyScheduleCaption(), station::EmptyScheduleCaption()},
        {"another instance", app::AnotherInstanceText(), station::AnotherProgramText()},
        {"marker", app::MarkerFailedText(QStringLiteral("x")), station::MarkerFailedText(QStringLiteral("x"))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Two empty texts would be equal as well, so each message must first prove to say
        // something.
        EXPECT_FALSE(row.window.isEmpty());
        EXPECT_EQ(row.bench, row.window);
    }
}

} // namespace
