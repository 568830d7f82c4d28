// SPDX-License-Identifier: GPL-3.0-or-later
// The signed program file check on arbitrary downloads: never accepted without
// a valid signature, never reads outside the file.
#include "update/ProgramFileCheck.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A fixed, real public key: random input must never verify against it.
    static const QString key = QStringLiteral("6e8d60d0bcfd527196421c7c54dcd1dd731f9399586e32236cf1122df1e94c3a");
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    if (update::SignedVersion(file, key))
        std::abort();
    return 0;
}
