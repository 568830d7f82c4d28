// Self-update: the version check, the download and the self-replacement.
#include "app/TMain.h"

namespace app {

void TMain::TimerHTTPGetVersionTimer()
{
    TimerHTTPGetVersion->stop();
}

void TMain::HttpClientGetVersionDocBegin() {}
void TMain::HttpClientGetVersionDocEnd() {}
void TMain::PanelAppRunUpdateClick() {}

void TMain::RunSelfReplacement()
{
    DetachDeviceEvents();
    Terminate();
}

} // namespace app
