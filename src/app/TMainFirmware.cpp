// Firmware: loading an image file, programming the flash, the unattended run
// and the two personality switches.
#include "app/TMain.h"

namespace app {

void TMain::PanelBootLoadFileClick() {}
void TMain::Update_APP() {}
void TMain::PanelBootRunAPPClick() {}
void TMain::PanelAppRunBootClick() {}

void TMain::PROGTimer()
{
    PROG->stop();
}

} // namespace app
