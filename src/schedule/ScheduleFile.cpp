#include "schedule/ScheduleFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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
    for (const QString& line : lines) {
        if (line.isEmpty() || line.startsWith(u'#'))
            ++kept.dropped;
        else
            kept.lines << line;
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
    QFile file(path);
    if (QFileInfo(path).isDir()) {
        error = QStringLiteral("Не удалось прочитать файл \"%1\":\nэто папка, а не файл.").arg(shown(path));
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Не удалось открыть файл \"%1\":\n%2").arg(shown(path), file.errorString());
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("Не удалось прочитать файл \"%1\":\n%2").arg(shown(path), file.errorString());
        return std::nullopt;
    }
    return bytes;
}

bool SaveScheduleFile(const QString& path, const QStringList& lines, QString& error)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toLatin1();
        bytes += "\r\n";
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("Не удалось создать файл \"%1\":\n%2").arg(shown(path), file.errorString());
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
