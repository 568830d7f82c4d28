// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace os {

// Turns SIGTERM, SIGINT, SIGHUP and SIGQUIT (log-out, shutdown, Ctrl+C, a
// closed terminal, Ctrl+\) into a call on the
// event loop, so that the program can close its window the ordinary way and
// remove its single-instance marker.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals() override;

private:
    std::function<void()> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace os
