// SPDX-License-Identifier: GPL-3.0-or-later
// A VersionDocument as the server may send it: lines, decoding, the tag and
// version checks. What gets through leaves the checksum line first.
#include "update/VersionDocument.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList items = update::DocumentLines(bytes);
    for (const QString& line : items)
        if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')) || line.contains(QChar(0)))
            std::abort();
    const qsizetype before = items.size();
    const std::optional<int> version = update::TakeAnnouncedVersion(items);
    if (version && (before < 4 || items.size() != before - 2))
        std::abort();
    return 0;
}
