#include "schedule/ScheduleFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/Files.h"

namespace schedule {

QStringList SplitLines(const QByteArray& bytes)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n')
            continue;
        lines << QString::fromLatin1(bytes.constData() + start, i - start);
        if (c == '\r' && i + 1 < size && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines << QString::fromLatin1(bytes.constData() + start, size - start);
    return lines;
}

KeptLines DropEmptyAndComments(const QStringList& lines)
{
    KeptLines kept;
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.isEmpty() || line.startsWith(u'#')) {
            ++kept.dropped;
        } else {
            kept.lines << line;
            kept.numbers << i + 1;
        }
    }
    return kept;
}

namespace {

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

std::optional<QByteArray> ReadScheduleFile(const QString& path, QString& error)
{
    const platform::RegularFileRead file = platform::ReadRegularFile(path, MaxScheduleFileSize);
    if (!file.ok) {
        error = QStringLiteral("Не удалось %1 файл \"%2\":\n%3")
                    .arg(file.openFailed ? QStringLiteral("открыть") : QStringLiteral("прочитать"), shown(path),
                         file.reason);
        return std::nullopt;
    }
    if (file.truncated) {
        error = QStringLiteral("Не удалось прочитать файл \"%1\":\nего размер %2 байт, а файл расписания "
                               "не бывает больше %3 байт.")
                    .arg(shown(path))
                    .arg(file.size)
                    .arg(MaxScheduleFileSize);
        return std::nullopt;
    }
    QByteArray bytes = file.bytes;
    // Editors mark UTF-16 (Notepad's "Unicode") with a byte-order mark; a
    // file without one still shows itself by the zero byte beside its first
    // character, which no schedule line has.
    const bool littleEndian = bytes.startsWith("\xFF\xFE") || (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0);
    const bool bigEndian = bytes.startsWith("\xFE\xFF") || (bytes.size() >= 2 && bytes[0] == 0 && bytes[1] != 0);
    if (littleEndian || bigEndian) {
        error = QStringLiteral("Файл \"%1\" записан в кодировке %2.\n"
                               "Сохраните его как обычный текст (ANSI или UTF-8) и повторите.")
                    .arg(shown(path), littleEndian ? QStringLiteral("UTF-16 LE") : QStringLiteral("UTF-16 BE"));
        return std::nullopt;
    }
    // UTF-8 with a byte-order mark (Notepad writes one): the mark is no text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return bytes;
}

namespace {

// Why a save could not even begin, in terms the user can act on.
QString openFailureReason(const QString& path, const QSaveFile& file)
{
    const QFileInfo target(path);
    const QFileInfo folder(target.absolutePath());
    if (target.isDir())
        return QStringLiteral("это папка, а не файл.");
    if (!folder.isDir())
        return QStringLiteral("папки \"%1\" нет.").arg(shown(folder.filePath()));
    if (target.exists() && !target.isWritable())
        return QStringLiteral("файл защищён от записи.");
    if (!target.exists() && !folder.isWritable())
        return QStringLiteral("в папке \"%1\" нельзя создавать файлы (нет прав на запись).")
            .arg(shown(folder.filePath()));
    return file.errorString();
}

} // namespace

bool SaveScheduleFile(const QString& path, const QStringList& lines, QString& error)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toLatin1();
        bytes += "\r\n";
    }
    QSaveFile file(path);
    // Through a temporary file that replaces the old one only when complete.
    // Where the folder lets no new file be made but the file itself may be
    // written (a file given to the user in someone else's folder), the file
    // is written in place: only then, since that is not safe from a failure
    // half-way.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("Не удалось сохранить файл \"%1\":\n%2").arg(shown(path), openFailureReason(path, file));
        return false;
    }
    // The buffer is flushed and checked here: commit() alone ignores a flush
    // that fails (a full disk), and would put a cut-off file in place.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        error = QStringLiteral("Не удалось записать файл \"%1\":\n%2").arg(shown(path), file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = QStringLiteral("Не удалось записать файл \"%1\":\n%2").arg(shown(path), file.errorString());
        return false;
    }
    return true;
}

QString TooManyLinesText()
{
    return QStringLiteral("Превышено количество строк расписания(>120).\nОперация прервана.");
}

QString DroppedLinesText(int dropped)
{
    return QStringLiteral("Удалено пустых строк или комментариев : ") + QString::number(dropped);
}

QString FormatErrorText(int lineNumber)
{
    return QStringLiteral("Ошибка формата в строке ") + QString::number(lineNumber)
           + QStringLiteral(".\nОперация прервана.");
}

} // namespace schedule
