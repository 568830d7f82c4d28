// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/Signals.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace os {

namespace {

int pipeFds[2] = {-1, -1};

// Log-out and shutdown (SIGTERM), Ctrl+C (SIGINT), Ctrl+\ (SIGQUIT) and a
// terminal or SSH session that closed (SIGHUP): each ends the program the
// same orderly way.
constexpr int TerminationSignalNumbers[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void onSignal(int)
{
    const char byte = 1;
    (void)!::write(pipeFds[1], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void()> callback) : onSignal_(std::move(callback))
{
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(pipeFds[0], buffer, sizeof buffer) > 0) { }
        if (onSignal_)
            onSignal_();
    });
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : TerminationSignalNumbers)
        ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    for (const int signal : TerminationSignalNumbers)
        ::signal(signal, SIG_DFL);
}

} // namespace os
