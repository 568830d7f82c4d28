#include <gtest/gtest.h>
#include "support/Support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

namespace testing_support {

void RecordingWait::WaitPumping(uint32_t ms)
{
    if (ms == 0)
        return;
    waits.push_back(ms);
    if (onWait)
        onWait(ms);
    if (pump)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done();
}

void ScriptedUi::ShowMessage(const QString& text)
{
    messages << text;
    if (onMessage)
        onMessage(text);
}

bool ScriptedUi::AskYesNo(const QString& text, const QString& caption, bool noByDefault)
{
    yesNoTexts << text;
    yesNoCaptions << caption;
    yesNoNoByDefault.push_back(noByDefault);
    if (yesNoAnswers.empty())
        return false;
    const bool answer = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return answer;
}

namespace {

// The next scripted dialog answer; no answer left means "cancelled".
std::optional<QString> takeAnswer(std::deque<std::optional<QString>>& answers)
{
    if (answers.empty() || !answers.front().has_value()) {
        if (!answers.empty())
            answers.pop_front();
        return std::nullopt;
    }
    const QString chosen = *answers.front();
    answers.pop_front();
    return chosen;
}

} // namespace

std::optional<QString> ScriptedUi::OpenFileName(const platform::FileDialogRequest& request)
{
    openRequests.push_back(request);
    return takeAnswer(openAnswers);
}

std::optional<QString> ScriptedUi::SaveFileName(const platform::FileDialogRequest& request)
{
    saveRequests.push_back(request);
    return takeAnswer(saveAnswers);
}

sim::VirtualKD718::State WindowRig::DefaultState()
{
    sim::VirtualKD718 fresh;
    sim::VirtualKD718::State state = fresh.state();
    state.vendor = Vendor();
    state.clockRunning = false;
    state.switchMs = 0;
    return state;
}

WindowRig::WindowRig(QStringList arguments, sim::VirtualKD718::State state, const QString& sharedMarkerFolder,
                     const std::function<void(app::Services&)>& adjust)
{
    device = std::make_unique<sim::VirtualKD718>(std::move(state));
    hid = std::make_unique<sim::SimController>(*device);
    services.endsApplication = false;
    services.wait = &wait;
    services.deviceWait = &wait;
    services.ui = &ui;
    services.hid = hid.get();
    services.http = http;
    services.clock = &clock;
    services.processes = &processes;
    services.programFolder = folder.path();
    services.markerFolder = sharedMarkerFolder.isEmpty() ? markerFolder.path() : sharedMarkerFolder;
    services.arguments = std::move(arguments);
    services.settings.vendorString = Vendor();
    if (adjust)
        adjust(services);
    main = std::make_unique<app::TMain>(services);
}

WindowRig::~WindowRig()
{
    main.reset();
    hid.reset();
}

void WindowRig::Pump(int rounds)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WindowRig::Restart(QStringList arguments)
{
    if (main)
        main->close();
    main.reset();
    services.arguments = std::move(arguments);
    main = std::make_unique<app::TMain>(services);
}

void WindowRig::Attach()
{
    hid->Start();
    Pump();
}

} // namespace testing_support

namespace testing_support {

void DuringDeviceOperation(WindowRig& rig, const std::function<void()>& during)
{
    if (!rig.main->DeviceReady())
        rig.Attach();
    const bool ran = rig.main->RunOnDevice([&](device::Transport&) {
        during();
        return core::Result::Success();
    }, {});
    EXPECT_TRUE(ran) << "no device to run an operation on";
}

} // namespace testing_support
