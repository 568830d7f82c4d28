// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Fonts.h"

#ifdef KD718_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace app {

FontConfigurationReader::FontConfigurationReader()
{
#ifdef KD718_HAVE_FONTCONFIG
    // FcInit may run beside Qt's own fontconfig calls: fontconfig keeps one
    // current configuration and takes it over atomically.
    thread_ = std::thread([] { FcInit(); });
#endif
}

FontConfigurationReader::~FontConfigurationReader()
{
    Wait();
}

void FontConfigurationReader::Wait()
{
    if (thread_.joinable())
        thread_.join();
}

} // namespace app
