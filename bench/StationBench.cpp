// SPDX-License-Identifier: GPL-3.0-or-later
// The bench window programming N virtual KD718s at once against one: in
// process (the bench's model, window and actions on real device workers, as
// kd718-station runs them; offscreen), each device in its application at
// the start (so the run switches to the bootloader, programs 28668 bytes,
// pauses 3000 ms, starts the application and follows the device back),
// latency 1 ms a transfer, switches 300 ms. The time is from the action to
// the last row's end; the best of the rounds is printed for each N.
//   bench_station [N [ROUNDS]]     default: 8 devices, 2 rounds
#include "sim/SimController.h"
#include "sim/VirtualKD718.h"
#include "station/StationWindow.h"
#include "support/CoreSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

class QuietUi : public station::StationUi {
public:
    std::optional<QString> OpenFile(QWidget*, const QString&, const QString&, const QString&) override
    {
        return std::nullopt;
    }
    std::optional<QString> ChooseFolder(QWidget*, const QString&, const QString&) override { return std::nullopt; }
    void ShowMessage(QWidget*, const QString&) override { std::abort(); }
    bool AskYesNo(QWidget*, const QString&, const QString&, bool) override { return true; }
    std::optional<QString> ChooseLogFile(QWidget*, const QString&, const QString&, const QString&) override
    {
        return std::nullopt;
    }
    bool OpenFolder(const QString&) override { return false; }
};

// Milliseconds from the action to the end of the last device's run.
double programAll(int devices, const QString& image)
{
    std::vector<std::unique_ptr<sim::VirtualKD718>> models;
    std::vector<sim::VirtualKD718*> pointers;
    QStringList names;
    for (int i = 0; i < devices; ++i) {
        sim::VirtualKD718::State s;
        s.vendor = testing_support::TestVendor();
        s.id = uint32_t(301 + i);
        s.port = QStringLiteral("1-1.%1").arg(i + 1);
        s.latencyMs = 1;
        models.push_back(std::make_unique<sim::VirtualKD718>(s));
        pointers.push_back(models.back().get());
        names << QStringLiteral("slot%1").arg(i + 1);
    }
    sim::SimController hid(pointers, names);
    core::DeviceHub hub(hid, testing_support::TestVendor(), core::Acceptance::All);
    QuietUi ui;
    double ms = -1;
    {
        station::Bench bench(hub);
        station::StationWindow window(bench, ui);
        window.show();
        hub.Attach();
        hid.Start();
        if (!testing_support::WaitUntil([&] { return bench.model().rowCount() == devices && !hub.Busy(); }, 10000)
            || !window.LoadImage(image))
            std::abort();
        QElapsedTimer clock;
        clock.start();
        window.Act(station::Action::Program);
        if (!testing_support::WaitUntil([&] { return bench.Working() == 0; }, 120000))
            std::abort();
        ms = double(clock.nsecsElapsed()) / 1e6;
        for (int i = 0; i < devices; ++i)
            if (bench.model().Row(i).state != station::RowState::Done)
                std::abort();
    }
    hub.Detach();
    hub.StopAll();
    hub.JoinAll();
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int devices = argc > 1 ? std::atoi(argv[1]) : 8;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("fw.cbin"));
    QFile f(image);
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    QByteArray bytes(28668, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + 1) & 0xFF);
    f.write(bytes);
    f.close();
    double one = 1e18, many = 1e18;
    for (int r = 0; r < rounds; ++r) {
        one = std::min(one, programAll(1, image));
        many = std::min(many, programAll(devices, image));
    }
    std::printf("station_one_ms %.0f\nstation_many_ms %.0f devices %d\nstation_ratio %.3f\n", one, many, devices,
                many / one);
    return 0;
}
