// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QStringList>

namespace os {

// Starts programs, by path and argument list: no shell is involved.
class IProcessStarter {
public:
    virtual ~IProcessStarter() = default;
    virtual bool StartDetached(const QString& program, const QStringList& arguments) = 0;
};

class QtProcessStarter : public IProcessStarter {
public:
    bool StartDetached(const QString& program, const QStringList& arguments) override;
};

} // namespace os
