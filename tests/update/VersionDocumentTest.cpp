// SPDX-License-Identifier: GPL-3.0-or-later
// Lines, code page and version rules of the VersionDocument.
#include "update/VersionDocument.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using update::DocumentLines;

// Raw bytes of a document and the lines they must give; `name` is printed when a case fails.
struct LinesCase {
    const char* name;
    QByteArray bytes;
    QStringList lines;
};

TEST(VersionDocumentLines, LineEndsAndNul)
{
    // A break ends a line and doesn't open another: "a\r\nb\r\n" gives two lines, a single "\n"
    // one empty line, no bytes none at all. CR LF counts as one break, LF CR as two. The cases
    // with a NUL pass their length, as QByteArray would otherwise stop at the NUL and the case
    // would test nothing.
    const LinesCase cases[] = {
        {"CR LF", QByteArray("a\r\nb\r\n"), {"a", "b"}},
        {"LF, no break at the end", QByteArray("a\nb"), {"a", "b"}},
        {"CR", QByteArray("a\rb\r"), {"a", "b"}},
        {"empty line kept", QByteArray("a\r\n\r\nb"), {"a", "", "b"}},
        {"LF CR is two breaks", QByteArray("a\n\rb"), {"a", "", "b"}},
        {"mixed", QByteArray("a\rb\nc\r\nd"), {"a", "b", "c", "d"}},
        {"NUL ends the text", QByteArray("a\nb\0c\nd", 7), {"a", "b"}},
        {"NUL first", QByteArray("\0a\nb", 4), {}},
        {"empty", QByteArray(), {}},
        {"one break", QByteArray("\n"), {""}},
    };
    for (const LinesCase& c : cases)
        EXPECT_EQ(DocumentLines(c.bytes), c.lines) << c.name;
}

TEST(VersionDocumentLines, NotesAreWindows1251)
{
    const QByteArray note
        = QByteArray::fromHex("c8f1eff0e0e2ebe5edfb20eef8e8e1eae83a20aba8ebeae0bb20b820b92035209720e3eef2eee2ee");
    EXPECT_EQ(DocumentLines(note + "\r\n"), QStringList {QStringLiteral("Исправлены ошибки: «Ёлка» ё № 5 — готово")});
    QByteArray ascii;
    // Bytes 1 to 127 must decode to themselves. 0 is left out, being the end of the text for
    // DocumentLines.
    for (int b = 1; b < 128; ++b)
        ascii.append(char(b));
    EXPECT_EQ(update::DecodeWindows1251(ascii), QString::fromLatin1(ascii));
    // The first and last letters of the capitals and of the small letters, to pin both ends of
    // each range.
    EXPECT_EQ(update::DecodeWindows1251("\xC0\xDF\xE0\xFF"), QStringLiteral("АЯая"));
}

TEST(VersionDocumentRules, VersionLine)
{
    struct Case {
        QString version;
        std::optional<int> expected;
    };
    // A sign and leading zeros are accepted; blanks, fractions, hex and digits outside ASCII are
    // not. The value must fit an int: 2147483647 passes, and one more gives no value instead of
    // wrapping round. The smallest int is written as a subtraction because 2147483648 itself
    // doesn't fit an int.
    const Case cases[] = {
        {"4", 4},
        {"10", 10},
        {"+7", 7},
        {"-1", -1},
        {"0004", 4},
        {"4.1", std::nullopt},
        {"four", std::nullopt},
        {" 4", std::nullopt},
        {"4 ", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"0x4", std::nullopt},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483648", -2147483647 - 1},
        {"99999999999999999999", std::nullopt},
        {QStringLiteral("٤"), std::nullopt},
    };
    for (const Case& c : cases) {
        // Built anew for each case, since TakeAnnouncedVersion takes entries off the list it is
        // given.
        QStringList items {"KD718", c.version, "0A1B2C3D", "note"};
        EXPECT_EQ(update::TakeAnnouncedVersion(items), c.expected) << c.version.toStdString();
        if (c.expected)
            EXPECT_EQ(items, (QStringList {"0A1B2C3D", "note"}));
        else
            EXPECT_EQ(items, (QStringList {c.version, "0A1B2C3D", "note"})) << "the tag is gone, the rest stays";
    }
}

} // namespace

namespace {

TEST(VersionDocumentFile, MuchLongerThanADocumentIsNotRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("version"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("KD718\r\n4\r\n0A1B2C3D\r\nnotes\r\n");
    // With the 27 bytes already written, the file is now 27 bytes over the limit, although it
    // begins with a good document.
    f.write(QByteArray(update::MaxDocumentBytes, 'x'));
    // Closing flushes the buffered bytes, so the loader sees the full length.
    f.close();
    EXPECT_FALSE(update::LoadDocumentLines(path).has_value());
    // Cut to exactly the limit, the same file is read: the limit itself is still allowed.
    ASSERT_TRUE(f.resize(update::MaxDocumentBytes));
    EXPECT_TRUE(update::LoadDocumentLines(path).has_value());
}

} // namespace
