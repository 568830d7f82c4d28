// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace http {

// Where libcurl is loaded on demand (CurlOnDemand.cpp): unloads it. Called
// once libcurl is cleaned up and no handle of it is left; the next call of a
// libcurl function loads it again.
void UnloadLibcurl();

} // namespace http
