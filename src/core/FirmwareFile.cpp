#include "core/FirmwareFile.h"
#include "firmware/ImageFile.h"

#include <QFileInfo>

namespace core {

Result LoadFirmwareImage(const QString& fileName, FirmwareImage& image)
{
    image = FirmwareImage();
    image.file = fileName;
    const int32_t length = firmware::LoadFirmwareFile(fileName, ImageMaxLength, image.bytes.data(),
                                                      int(image.bytes.size()));
    if (length < 0) {
        image.length = 0;
        Failure f;
        f.step = QStringLiteral("reading the firmware file");
        f.file = fileName;
        const QFileInfo info(fileName);
        f.reason = !info.exists() ? QStringLiteral("no such file")
                 : info.isDir()   ? QStringLiteral("it is a folder")
                                  : QStringLiteral("it cannot be read");
        return Result::Fail(f);
    }
    image.length = length;
    return Result::Success();
}

} // namespace core
