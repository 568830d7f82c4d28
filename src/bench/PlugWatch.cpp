// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/PlugWatch.h"

#include <QPointer>
#include <QTimer>

namespace bench {

PlugWatch::PlugWatch(core::DeviceHub& hub, Rule rule, QObject* parent)
    : QObject(parent), hub_(hub), rule_(std::move(rule))
{
    // Looked at once the arrival has been handled everywhere: a device that
    // comes back to the follow of running work is that work's.
    connect(&hub_, &core::DeviceHub::deviceAccepted, this, [this](core::DeviceSession* s) {
        QTimer::singleShot(0, this, [this, session = QPointer<core::DeviceSession>(s)] {
            if (session && IsNewPlug(session))
                emit plugged(session);
        });
    });
    connect(&hub_, &core::DeviceHub::deviceUnidentified, this,
            [this](const QString& path, const QString& port, const device::Result& why) {
                // A device of running work that came back unidentified is
                // that work's failure (it did not come back).
                if (!rule_.awaited(port))
                    emit unidentified(path, port, why);
            });
}

bool PlugWatch::IsNewPlug(const core::DeviceSession* session) const
{
    return !session->Removed() && session->mode() != device::Mode::None && !rule_.held(session);
}

} // namespace bench
