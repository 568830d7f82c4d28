// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window of the self-update tests.
#include "UpdateTestSupport.h"
#include "support/Support.h"

#include <QStringList>

#include <memory>

namespace update_test {

// A window on `client` with the given update server and publisher key.
std::unique_ptr<testing_support::WindowRig> MakeWindow(http::IHttpClient& client, const QString& updateServer,
                                                       const QString& publisherKey, QStringList arguments = {});

} // namespace update_test
