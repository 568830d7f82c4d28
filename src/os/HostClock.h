// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QDateTime>

namespace os {

// Local date and time of the host; tests put a fixed time in its place.
class IHostClock {
public:
    virtual ~IHostClock() = default;
    virtual QDateTime Now() const = 0;
};

class SystemClock : public IHostClock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
};

} // namespace os
