#include "core/FirmwareFile.h"

namespace core {

firmware::ImageLoad LoadFirmwareImage(const QString& fileName, FirmwareImage& image)
{
    image = FirmwareImage();
    image.file = fileName;
    const firmware::ImageLoad load = firmware::LoadFirmwareFile(fileName, ImageMaxLength, image.bytes.data(),
                                                                int(image.bytes.size()));
    image.length = load.status == firmware::ImageStatus::Loaded ? load.length : 0;
    return load;
}

void DropImage(FirmwareImage& image)
{
    const QString file = image.file;
    image = FirmwareImage();
    image.file = file;
}

Result CheckImageForProgramming(const QString& fileName, const firmware::ImageLoad& load)
{
    Failure f;
    f.step = QStringLiteral("reading the firmware file");
    f.file = fileName;
    switch (load.status) {
    case firmware::ImageStatus::Unreadable:
        f.reason = load.failure == platform::FileFailure::OpenFailed || load.failure == platform::FileFailure::ReadFailed
                       ? platform::SystemErrorText(load.systemError)
                       : QStringLiteral("it is not a regular file");
        return Result::Fail(f);
    case firmware::ImageStatus::Empty:
        f.reason = QStringLiteral("the file is empty");
        return Result::Fail(f);
    case firmware::ImageStatus::Loaded:
        break;
    }
    QStringList problems;
    switch (load.text) {
    case firmware::ImageText::IntelHex:
        problems << QStringLiteral("it is Intel HEX text, not a raw flash image (*.cbin)");
        break;
    case firmware::ImageText::SRecord:
        problems << QStringLiteral("it is Motorola S-record text, not a raw flash image (*.cbin)");
        break;
    case firmware::ImageText::Other:
        problems << QStringLiteral("it is a text file, not a raw flash image (*.cbin)");
        break;
    case firmware::ImageText::None:
        break;
    }
    if (load.tooLong)
        problems << QStringLiteral("its %1 bytes do not fit the device's %2-byte flash area")
                        .arg(load.fileSize)
                        .arg(device::FlashAreaSize);
    if (problems.isEmpty())
        return Result::Success();
    f.reason = problems.join(QStringLiteral("; "));
    return Result::Fail(f);
}

} // namespace core
