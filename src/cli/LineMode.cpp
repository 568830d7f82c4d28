// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/LineMode.h"
#include "device/Identification.h"
#include "device/Result.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace cli {

// Runs one command on each KD718 as it is plugged in and keeps the running total. The plug watch
// hands a device to offer, which starts a task for it, or to unidentified, which goes straight to
// a failed row. A finished task comes back through TaskDone, and both ways meet in row and then
// maybeEnd, which leaves the event loop once no more devices are taken and no task is running.
// Ended tasks stay in tasks_, because the plug watch's callbacks look up sessions and ports there.
LineMode::LineMode(core::DeviceHub& hub, const Options& options, const Command& command, Plan& plan, Report& report)
    : hub_(hub),
      o_(options),
      command_(command),
      plan_(plan),
      report_(report),
      plugs_(hub,
             {[this](const core::DeviceSession* session) {
                  // A device some task has (or had) is not taken again.
                  return std::any_of(tasks_.begin(), tasks_.end(),
                                     [session](const auto& t) { return t->session() == session; });
              },
              [this](const QString& port) {
                  // Only running tasks count here; an empty port matches whichever task is still
                  // running.
                  return std::any_of(tasks_.begin(), tasks_.end(), [&port](const auto& t) {
                      return !t->done() && (port.isEmpty() || t->row().port == port);
                  });
              }})
{
    connect(&plugs_, &bench::PlugWatch::plugged, this, &LineMode::offer);
    connect(&plugs_, &bench::PlugWatch::unidentified, this, &LineMode::unidentified);
}

LineMode::~LineMode() = default;

int LineMode::Exec(const std::function<void()>& startDevices)
{
    // Deferred to the event loop, because an exit requested before exec() has started would have
    // no effect.
    QTimer::singleShot(0, this, [startDevices] { startDevices(); });
    report_.Error(o_.count > 0 ? QStringLiteral("waiting for %1 KD718 devices; Ctrl+C ends").arg(o_.count)
                               : QStringLiteral("waiting for KD718 devices; Ctrl+C ends"));
    return QCoreApplication::exec();
}

void LineMode::offer(core::DeviceSession* session)
{
    if (stopping_ || full())
        return;
    // Counted when taken on, not when finished: with --count 3, a fourth device is turned away
    // while the first three still run.
    ++taken_;
    tasks_.push_back(std::make_unique<Task>(*this, hub_, session, command_, plan_));
    tasks_.back()->Start();
}

void LineMode::unidentified(const QString& path, const QString& port, const device::Result& why)
{
    if (stopping_ || full())
        return;
    // A device that could not be identified uses up one of --count too, and counts as failed.
    ++taken_;
    row(UnidentifiedRow(path, port, std::nullopt, why));
    maybeEnd();
}

void LineMode::TaskDone(Task* task)
{
    row(task->row());
    maybeEnd();
}

void LineMode::row(const Row& r)
{
    (r.ok ? done_ : failed_) += 1;
    report_.RowDone(r);
    report_.Error(QStringLiteral("%1 device%2: %3 done, %4 failed")
                      .arg(done_ + failed_)
                      .arg(done_ + failed_ == 1 ? "" : "s")
                      .arg(done_)
                      .arg(failed_));
}

void LineMode::Interrupt()
{
    if (stopping_)
        return;
    // Set before the tasks are interrupted, so offer adds nothing to tasks_ while the loop walks
    // it, and a task that ends meanwhile finds line mode already stopping.
    stopping_ = true;
    hub_.StopAll();
    for (auto& t : tasks_)
        t->Interrupt();
    maybeEnd();
}

void LineMode::maybeEnd()
{
    if (ended_ || (!stopping_ && !full()))
        return;
    if (std::any_of(tasks_.begin(), tasks_.end(), [](const auto& t) { return !t->done(); }))
        return;
    // Several callers can get here after the last task, so this flag lets the release and the exit
    // happen once.
    ended_ = true;
    hub_.ReleaseAll(); // nothing more is asked of the devices
    QCoreApplication::exit(failed_ > 0 ? OperationFailed : Done);
}

} // namespace cli
