// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include "support/Support.h"
#include "device/Result.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace testing_support {

void ScriptedUi::runBox(const std::function<void()>& during)
{
    ++boxes;
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        if (during)
            during();
        if (duringBox)
            duringBox();
        // Closed once what the box's callers queued meanwhile has run.
        QTimer::singleShot(0, &loop, [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            loop.quit();
        });
    });
    loop.exec();
}

void ScriptedUi::ShowMessage(const QString& text)
{
    messages << text;
    runBox([&] {
        if (onMessage)
            onMessage(text);
    });
}

bool ScriptedUi::AskYesNo(const QString& text, const QString& caption, bool noByDefault)
{
    yesNoTexts << text;
    yesNoCaptions << caption;
    yesNoNoByDefault.push_back(noByDefault);
    runBox({});
    if (yesNoAnswers.empty())
        return false;
    const bool answer = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return answer;
}

QWidget* ScriptedUi::AskYesNoLater(const QString& text, const QString& caption, QObject* context,
                                   std::function<void(bool yes)> answered)
{
    yesNoTexts << text;
    yesNoCaptions << caption;
    yesNoNoByDefault.push_back(false);
    if (yesNoAnswers.empty()) {
        openQuestions_.push_back({context, std::move(answered)});
        return nullptr;
    }
    const bool answer = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    answered(answer);
    return nullptr;
}

bool ScriptedUi::AnswerOpenQuestion(bool yes)
{
    if (openQuestions_.empty())
        return false;
    OpenQuestion question = std::move(openQuestions_.front());
    openQuestions_.pop_front();
    if (question.context)
        question.answered(yes);
    return true;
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

std::optional<QString> ScriptedUi::OpenFileName(const app::FileDialogRequest& request)
{
    openRequests.push_back(request);
    runBox({});
    return takeAnswer(openAnswers);
}

std::optional<QString> ScriptedUi::SaveFileName(const app::FileDialogRequest& request)
{
    saveRequests.push_back(request);
    runBox({});
    return takeAnswer(saveAnswers);
}

sim::VirtualKD718::State WindowRig::DefaultState()
{
    return TestDeviceState();
}

namespace {

// The windows of the rigs alive, which the worker run's Pump() waits for.
std::vector<WindowRig*>& liveRigs()
{
    static std::vector<WindowRig*> rigs;
    return rigs;
}

} // namespace

bool WindowRig::Workers()
{
    static const bool workers = qEnvironmentVariableIntValue("KD718_TEST_WORKERS") != 0;
    return workers;
}

WindowRig::WindowRig(QStringList arguments, sim::VirtualKD718::State state, const QString& sharedMarkerFolder,
                     const std::function<void(app::Services&)>& adjust)
{
    device = std::make_unique<sim::VirtualKD718>(std::move(state));
    hid = std::make_unique<sim::SimController>(*device);
    services.endsApplication = false;
    services.deviceWait = Workers() ? nullptr : &wait;
    services.ui = &ui;
    services.hid = hid.get();
    services.http = http;
    services.clock = &clock;
    services.processes = &processes;
    services.programFolder = folder.path();
    services.markerFolder = sharedMarkerFolder.isEmpty() ? markerFolder.path() : sharedMarkerFolder;
    services.arguments = std::move(arguments);
    services.settings.vendorString = Vendor();
    // The marker's second look: recorded as a wait, run from the event loop.
    services.later = [this](int ms, QObject* context, std::function<void()> fn) {
        wait.waits.push_back(uint32_t(ms));
        QTimer::singleShot(0, context, std::move(fn));
    };
    if (adjust)
        adjust(services);
    liveRigs().push_back(this);
    makeWindow();
}

void WindowRig::makeWindow()
{
    main = std::make_unique<app::TMain>(services);
    // A start whose marker gets a second look goes on from the event loop.
    WaitUntil([this] { return main->InstanceDecided() || main->TerminateRequested(); });
    if (Workers()) {
        // After the window's own handler has started the button's work: the
        // click returns once it is over, as it does inline.
        for (QAbstractButton* button : main->findChildren<QAbstractButton*>())
            QObject::connect(button, &QAbstractButton::clicked, main.get(), [this] { Settle(); });
    }
}

void WindowRig::Settle()
{
    if (!main || !Workers() || holdingOperation)
        return;
    // Done when no device work runs and none starts from the events it left.
    for (int quiet = 0; quiet < 3;) {
        EXPECT_TRUE(WaitUntil([this] { return !main->DeviceOperationRunning(); }, 60000))
            << "device work still runs after a minute";
        testing_support::Pump(3);
        quiet = main->DeviceOperationRunning() ? 0 : quiet + 1;
    }
}

WindowRig::~WindowRig()
{
    std::erase(liveRigs(), this);
    main.reset();
    hid.reset();
}

void WindowRig::Pump(int rounds)
{
    testing_support::Pump(rounds);
    if (!Workers())
        return;
    for (WindowRig* rig : std::vector<WindowRig*>(liveRigs()))
        rig->Settle();
}

void WindowRig::Restart(QStringList arguments)
{
    if (main)
        main->close();
    main.reset();
    services.arguments = std::move(arguments);
    makeWindow();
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
    if (!WindowRig::Workers()) {
        const bool ran = rig.main->RunOnDevice(
            [&](device::Transport&) {
                during();
                return device::Result::Success();
            },
            {});
        EXPECT_TRUE(ran) << "no device to run an operation on";
        return;
    }
    // On a worker the operation holds its device until `during` has run on
    // this thread, as a click or timer of the window would.
    struct Step {
        std::atomic<bool> started {false}, released {false};
    };
    const auto step = std::make_shared<Step>();
    const bool ran = rig.main->RunOnDevice(
        [step](device::Transport&) {
            step->started = true;
            while (!step->released)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return device::Result::Success();
        },
        {});
    EXPECT_TRUE(ran) << "no device to run an operation on";
    if (!ran)
        return;
    EXPECT_TRUE(WaitUntil([&] { return step->started.load(); }));
    rig.holdingOperation = true; // clicks in `during` do not wait for it
    during();
    rig.holdingOperation = false;
    step->released = true;
    rig.Settle();
}

} // namespace testing_support
