// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/VersionDocument.h"

#include <QFile>

#include <array>
#include <limits>

namespace update {

namespace {

// Code points of the bytes 0x80..0xFF; 0x98 has no character.
constexpr std::array<char16_t, 64> Upper1251 {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, //
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Reads a downloaded version document and takes the announced version from it, and also builds the
// update's names and addresses. LoadDocumentLines reads the file, DocumentLines cuts the bytes
// into lines, and DecodeWindows1251 turns each line into text with this function, one byte at a
// time. TakeAnnouncedVersion then works on that list in place and leaves the number itself to
// ParseDecimal. There is no shared state, and a failure comes back as an empty optional.
QChar fromWindows1251(unsigned char byte)
{
    if (byte < 0x80)
        return QChar(char16_t(byte));
    // Bytes 0x80 to 0xBF are entries 0 to 63 of the table: 0xB9 gives entry 57, which is U+2116.
    if (byte < 0xC0)
        return QChar(Upper1251[byte - 0x80]);
    return QChar(char16_t(0x0410 + (byte - 0xC0))); // U+0410 to U+044F, the Cyrillic capitals and small letters
}

} // namespace

QString SavedCopyName(int programVersion)
{
    return QStringLiteral("KD718_V%1.exe").arg(programVersion);
}

QString VersionUrl(const QString& updateServer)
{
    return updateServer + QStringLiteral("/KD718/version");
}

QString ProgramUrl(const QString& updateServer)
{
    return updateServer + QStringLiteral("/KD718/KD718.exe");
}

QString DecodeWindows1251(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes)
        text.append(fromWindows1251(static_cast<unsigned char>(c)));
    return text;
}

QStringList DocumentLines(QByteArrayView bytes)
{
    // The cut comes before the split, so nothing behind the NUL can become a line.
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes = bytes.first(nul);
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    while (start < n) {
        qsizetype end = start;
        while (end < n && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        lines << DecodeWindows1251(bytes.sliced(start, end - start));
        // CR is taken before LF, so CR LF counts as one break while LF CR counts as two. An empty
        // line still moves `start` past its break, so the loop ends.
        if (end < n && bytes[end] == '\r')
            ++end;
        if (end < n && bytes[end] == '\n')
            ++end;
        start = end;
    }
    return lines;
}

std::optional<QStringList> LoadDocumentLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A version document is a few lines: anything much longer is not one, and
    // is not read into memory.
    if (file.size() > MaxDocumentBytes)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so this check keeps a partly read document
    // from being used.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return DocumentLines(bytes);
}

std::optional<int> ParseDecimal(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // The check runs after every digit, so `value` stays far inside 64 bits. The limit is one
        // above the largest int, 2147483648, because "-2147483648" is valid; the same digits
        // without a minus are refused after the loop.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

std::optional<int> TakeAnnouncedVersion(QStringList& items)
{
    // With too few lines or another tag the list is left as it was.
    if (items.size() < 4)
        return std::nullopt;
    if (items[0] != VersionTag)
        return std::nullopt;
    items.removeFirst();
    const std::optional<int> version = ParseDecimal(items[0]);
    if (!version)
        return std::nullopt;
    items.removeFirst();
    return version;
}

} // namespace update
