// Detection and identification of the KD718: which HID device is ours, and
// which panel fits the personality it runs.
#include "app/TMain.h"
#include "device/Identification.h"

namespace app {

void TMain::USB_CONNECT(platform::IHidDevice* device)
{
    if (DeviceReady)
        return; // while a device is accepted, every arrival is ignored
    if (device->VendorName() != services_.settings.vendorString)
        return;
    ActiveDevice = device;
    if (!device->OpenFile())
        return;

    uint8_t type = 0;
    if (!Link.ReadDeviceType(type) || type != device::DeviceTypeKD718) {
        try {
            device->CloseFile();
        } catch (...) {
        }
        return;
    }

    int32_t version = 0;
    if (!Link.ReadFirmwareVersion(version)) {
        PanelBootSV->setText(device::VersionNotReadText());
        PanelAppSV->setText(device::VersionNotReadText());
        return; // left open, not accepted
    }

    DeviceReady = true;
    PanelNoDev->hide();
    PanelBoot->setVisible(device->ProductName() == QLatin1String(device::ProductBoot));
    PanelApp->setVisible(device->ProductName() == QLatin1String(device::ProductApp));

    const QString versionText = device::VersionText(version);
    PanelBootSV->setText(versionText);
    PanelAppSV->setText(versionText);

    uint32_t id = 0;
    const QString idText = Link.ReadDeviceId(id) ? device::IdentifierText(id) : device::IdentifierNotReadText();
    PanelBootID->setText(idText);
    PanelAppID->setText(idText);
}

void TMain::USB_DISCONNECT(platform::IHidDevice* device)
{
    if (!DeviceReady)
        return;
    if (device != ActiveDevice)
        return;
    try {
        DeviceReady = false;
        PanelNoDev->show();
        PanelBoot->hide();
        PanelApp->hide();
        device->CloseFile();
    } catch (...) {
    }
}

} // namespace app
