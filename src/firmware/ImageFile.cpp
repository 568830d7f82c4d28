#include "firmware/ImageFile.h"

#include <QFile>

#include <algorithm>

namespace firmware {

int32_t LoadFirmwareFile(const QString& fileName, int limit, uint8_t* buffer, int bufferSize)
{
    std::fill(buffer, buffer + bufferSize, uint8_t(0xFF));
    try {
        // Read-only and unbuffered: raw bytes, an existing file only, and no
        // lock that would keep other programs from the file.
        QFile file(fileName);
        if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return -1;
        const qint64 read = file.read(reinterpret_cast<char*>(buffer), std::clamp(limit, 0, bufferSize));
        file.close();
        return read < 0 ? -1 : int32_t(read);
    } catch (...) {
        return -1;
    }
}

} // namespace firmware
