// SPDX-License-Identifier: GPL-3.0-or-later
// What the window shows of the device: the panel that fits its personality,
// its version and identifier, and why a KD718 may not be usable.
#include "app/TMain.h"
#include "app/WindowTexts.h"
#include "device/Identification.h"

namespace app {

void TMain::USB_CONNECT(core::DeviceSession* session)
{
    BuildDevicePanels();
    PanelNoDev->hide();
    PanelBoot->setVisible(session->mode() == device::Mode::Bootloader);
    PanelApp->setVisible(session->mode() == device::Mode::Application);

    const device::Identification& id = session->identity();
    const QString versionText = VersionText(id.version);
    PanelBootSV->setText(versionText);
    PanelAppSV->setText(versionText);
    const QString idText = id.id ? IdentifierText(*id.id) : IdentifierNotReadText();
    PanelBootID->setText(idText);
    PanelAppID->setText(idText);
}

void TMain::USB_DISCONNECT(core::DeviceSession*)
{
    BuildDevicePanels();
    PanelNoDev->show();
    PanelBoot->hide();
    PanelApp->hide();
}

void TMain::ShowVersionUnread()
{
    BuildDevicePanels();
    PanelBootSV->setText(VersionNotReadText());
    PanelAppSV->setText(VersionNotReadText());
}

void TMain::ShowAccessProblem(const QString& node)
{
    PanelNoDevAccess->setText(
        node.isEmpty() ? QString() : AccessProblemText(node, QStringLiteral(KD718_DOCS_FOLDER "/installing.md")));
    PanelNoDevAccess->setVisible(!node.isEmpty());
}

} // namespace app
