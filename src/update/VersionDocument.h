// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The VersionDocument of the update server and the names the self-update uses.
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace update {

inline const QString VersionTag = QStringLiteral("KD718");
inline const QString DownloadFileName = QStringLiteral("version");
inline const QString ProgramFileName = QStringLiteral("KD718.exe");

// "KD718_V3.exe" for version 3: the saved copy of a program, also its updater.
QString SavedCopyName(int programVersion);
// UpdateServer + "/KD718/version" and UpdateServer + "/KD718/KD718.exe".
QString VersionUrl(const QString& updateServer);
QString ProgramUrl(const QString& updateServer);

// Single-byte Windows-1251 text to Unicode.
QString DecodeWindows1251(QByteArrayView bytes);

// The lines of a document: a line ends at CR LF, LF or CR (a line break at
// the very end gives no empty last line), and a NUL byte ends the whole text.
QStringList DocumentLines(QByteArrayView bytes);

// The longest file taken for a version document.
constexpr qint64 MaxDocumentBytes = 1024 * 1024;
// The longest program file taken for an update.
constexpr qint64 MaxProgramBytes = 256LL * 1024 * 1024;

// Reads a downloaded document's lines; nothing when the file cannot be read
// or is longer than MaxDocumentBytes.
std::optional<QStringList> LoadDocumentLines(const QString& path);

// Checks the document in `items` (the lines just loaded): at least 4 lines,
// the exact tag, then a decimal version line. The tag is removed first and
// the version line only once it parsed, so a document that got through leaves
// the checksum line and the notes in `items`. Returns the version announced.
std::optional<int> TakeAnnouncedVersion(QStringList& items);

// A decimal integer: an optional sign and digits, nothing else, in range.
std::optional<int> ParseDecimal(const QString& text);

} // namespace update
