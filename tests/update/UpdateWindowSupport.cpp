// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateWindowSupport.h"

namespace update_test {

// Builds a window rig in its default state, with a callback that puts the given HTTP client,
// update server and publisher key into its services; the client is held by address, so it must
// outlive the rig.
std::unique_ptr<testing_support::WindowRig> MakeWindow(http::IHttpClient& client, const QString& updateServer,
                                                       const QString& publisherKey, QStringList arguments)
{
    return std::make_unique<testing_support::WindowRig>(
        std::move(arguments), testing_support::WindowRig::DefaultState(), QString(), [&](app::Services& services) {
            services.http = &client;
            services.settings.updateServer = updateServer;
            services.settings.publisherKey = publisherKey;
        });
}

} // namespace update_test
