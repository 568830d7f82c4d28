// The device clock and the schedule transfer.
#include "app/TMain.h"

namespace app {

void TMain::PanelAppReadDateTimeClick(QObject*) {}
void TMain::PanelAppReadShdClick() {}
void TMain::PanelAppWriteShdClick() {}

} // namespace app
