// SPDX-License-Identifier: GPL-3.0-or-later
// The bench of kd718-station on the real HID layer (hidapi's hidraw backend,
// the libudev monitor, USB ports from sysfs) with two mocked KD718s on two
// USB ports, its actions on real device workers: each row shows its port; a
// twin pair (one identifier) is programmed and has its clock set, each device
// followed through its restarts by its port and every transaction on its own
// node; a device that leaves in the middle of a schedule write ends its row
// red with the reason while the other finishes, and plugged in again on the
// same port (a new node) it takes its old row back and works.
#include "hid/MockHidraw.h"

#include "core/DeviceHub.h"
#include "device/Identification.h"
#include "firmware/ImageFile.h"
#include "hid/HidapiController.h"
#include "schedule/ScheduleTable.h"
#include "sim/VirtualKD718.h"
#include "station/Bench.h"
#include "support/CoreSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using station::Action;
using station::BenchModel;
using station::RowState;
using testing_support::WaitUntil;

class HidrawStation : public ::testing::Test {
protected:
    mockhid::MockHidraw& AddKD718(uint32_t id, const QString& port)
    {
        mockhid::DeviceSpec spec;
        spec.vendor = testing_support::TestVendor();
        spec.kd718 = mockhid::Testbed::KD718State();
        spec.kd718->id = id;
        spec.port = port;
        return bed.Add(spec);
    }
    // The controller and the bench are made after the testbed exists and
    // go before it (open handles of a freed testbed hang).
    void Start(int rows)
    {
        hid = std::make_unique<hid::HidapiController>();
        hub = std::make_unique<core::DeviceHub>(*hid, testing_support::TestVendor(), core::Acceptance::All);
        bench = std::make_unique<station::Bench>(*hub, &clock);
        hub->Attach();
        hid->Start();
        ASSERT_TRUE(hid->Monitoring());
        ASSERT_TRUE(WaitUntil([&] { return model().rowCount() == rows && Idle(); }, 10000));
    }
    void TearDown() override
    {
        if (!hub)
            return;
        hub->Detach();
        hub->StopAll();
        hub->JoinAll();
        bench.reset();
        hub.reset();
        hid.reset();
    }
    BenchModel& model() { return bench->model(); }
    const station::BenchRow& Row(int index) { return model().Row(index); }
    QString Text(int row, int column) { return model().index(row, column).data().toString(); }
    bool Idle() { return bench->Working() == 0 && !hub->Busy(); }
    bool Run(Action action, const std::vector<int>& keys, int timeoutMs = 10000)
    {
        if (bench->Start(action, keys) != int(keys.size()))
            return false;
        return WaitUntil([&] { return Idle(); }, timeoutMs);
    }

    mockhid::Testbed bed; // first: it goes last
    testing_support::FixedClock clock;
    std::unique_ptr<hid::HidapiController> hid;
    std::unique_ptr<core::DeviceHub> hub;
    std::unique_ptr<station::Bench> bench;
};

// The set requests of one command that crossed a node, in order.
std::vector<std::vector<uint8_t>> requests(const mockhid::MockHidraw& node, uint8_t command)
{
    std::vector<std::vector<uint8_t>> out;
    for (const mockhid::Transfer& t : node.Transfers())
        if (t.set && t.request.size() > 1 && t.request[1] == command)
            out.push_back(t.request);
    return out;
}

TEST_F(HidrawStation, TwinsOnTwoPortsAreEachServedOnTheirOwnNode)
{
    mockhid::MockHidraw* nodes[] = {&AddKD718(306, QStringLiteral("1-1.3")), &AddKD718(306, QStringLiteral("1-1.2"))};
    for (mockhid::MockHidraw* n : nodes) {
        n->switchMs = 30;
        n->Plug();
    }
    ASSERT_NO_FATAL_FAILURE(Start(2));
    // In the order of the ports, each with its own node.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const mockhid::MockHidraw& node = *nodes[1 - i];
        EXPECT_EQ(Text(i, BenchModel::Port), node.Port());
        EXPECT_EQ(Row(i).path, node.Node());
        EXPECT_EQ(Text(i, BenchModel::Identifier), QStringLiteral("306"));
        EXPECT_EQ(Text(i, BenchModel::Personality), QStringLiteral("приложение"));
        EXPECT_EQ(Text(i, BenchModel::Version), QStringLiteral("261"));
        EXPECT_EQ(Row(i).state, RowState::Idle);
        EXPECT_TRUE(hub->Twin(Row(i).session).isEmpty()) << "told apart by their ports";
    }

    // The host's time into both clocks: seven register writes on each node.
    for (mockhid::MockHidraw* n : nodes)
        n->ClearTransfers();
    ASSERT_TRUE(Run(Action::SetClock, model().Keys()));
    const uint8_t registers[7] = {0x45, 0x07, 0x09, 0x03, 0x05, 0x03, 0x24}; // 09:07:45, a Tuesday, 05.03.24
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Row(i).outcome, QStringLiteral("время установлено: 09:07:45 05.03.2024"));
        const std::vector<std::vector<uint8_t>> writes = requests(*nodes[1 - i], 0xD1);
        ASSERT_EQ(writes.size(), 7u);
        for (uint8_t reg = 0; reg < 7; ++reg)
            EXPECT_EQ(writes[reg], (std::vector<uint8_t> {0, 0xD1, reg, registers[reg], 0, 0, 0, 0, 0})) << int(reg);
    }

    // Programmed both at once: each restarts twice (a new node each time)
    // and is found again on its port, although the other has its identifier.
    firmware::FirmwareImage image;
    for (int i = 0; i < 300; ++i)
        image.bytes[size_t(i)] = uint8_t(i * 7 + 1);
    image.length = 300;
    image.file = QStringLiteral("fw.cbin");
    bench->SetImage(image);
    for (mockhid::MockHidraw* n : nodes)
        n->ClearTransfers();
    ASSERT_TRUE(Run(Action::Program, model().Keys(), 30000));
    ASSERT_EQ(model().rowCount(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const mockhid::MockHidraw& node = *nodes[1 - i];
        EXPECT_EQ(Row(i).outcome, QStringLiteral("запрограммировано, версия ПО 261"));
        EXPECT_EQ(Row(i).state, RowState::Done);
        EXPECT_TRUE(Row(i).present);
        EXPECT_EQ(Row(i).port, node.Port());
        EXPECT_EQ(Row(i).mode, device::Mode::Application);
        const sim::VirtualKD718::State state = node.State();
        EXPECT_FALSE(state.boot);
        EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), state.flash.begin()));
        // The whole image went word by word through this node alone, once.
        std::vector<uint8_t> loaded;
        for (const std::vector<uint8_t>& r : requests(node, 0xB0))
            loaded.insert(loaded.end(), r.begin() + 3, r.begin() + 7);
        EXPECT_TRUE(loaded == std::vector<uint8_t>(image.bytes.begin(), image.bytes.begin() + 3 * 128));
        EXPECT_EQ(requests(node, 0x55).size(), 1u);   // to the bootloader
        EXPECT_EQ(requests(node, 0xAA).size(), 1u);   // back to the application
        EXPECT_EQ(requests(node, 0xF0).size(), 224u); // every page erased once
    }
}

TEST_F(HidrawStation, ADeviceLeavingMidWriteFailsItsRowAndTakesItBackOnItsPort)
{
    auto& stays = AddKD718(301, QStringLiteral("1-1.2"));
    auto& leaves = AddKD718(302, QStringLiteral("1-1.3"));
    stays.Plug();
    leaves.Plug();
    ASSERT_NO_FATAL_FAILURE(Start(2));
    EXPECT_EQ(Text(0, BenchModel::Port), stays.Port());
    EXPECT_EQ(Text(1, BenchModel::Port), leaves.Port());
    const int leftKey = Row(1).key;

    // Unlike the table the devices hold, in every word.
    schedule::ScheduleTable table = sim::VirtualKD718::SampleSchedule();
    for (uint8_t& b : table)
        b ^= 0x5A;
    bench->SetSchedule(table, QStringLiteral("site.shd"));
    leaves.UnplugAtTransfer(2 * 50); // the set of word 50
    ASSERT_TRUE(Run(Action::WriteSchedule, model().Keys()));
    // Its removal may come from udev after its failure.
    ASSERT_TRUE(WaitUntil([&] { return !Row(1).present; }));
    ASSERT_EQ(model().rowCount(), 2);
    EXPECT_EQ(Row(0).state, RowState::Done);
    EXPECT_EQ(Row(0).outcome, QStringLiteral("расписание записано"));
    EXPECT_EQ(stays.State().schedule, table);
    EXPECT_FALSE(leaves.Plugged());
    EXPECT_EQ(Row(1).key, leftKey);
    EXPECT_EQ(Row(1).state, RowState::Failed);
    const QString reason = QStringLiteral("запись слова расписания 50: устройство отключено (попыток: 3)");
    EXPECT_EQ(Row(1).outcome, reason);
    EXPECT_EQ(Text(1, BenchModel::State), QStringLiteral("отключено (ошибка)"));
    EXPECT_EQ(model().index(1, 0).data(Qt::BackgroundRole).value<QColor>(), station::RowFailure);

    // Back on the same port, as a new node: its old row, still showing what
    // it last did, and a write on that row reaches it alone.
    mockhid::DeviceSpec again;
    again.vendor = testing_support::TestVendor();
    again.kd718 = leaves.State();
    again.port = leaves.Port();
    auto& back = bed.Add(again);
    back.Plug();
    ASSERT_TRUE(WaitUntil([&] { return Row(1).present && Idle(); }, 10000));
    ASSERT_EQ(model().rowCount(), 2);
    EXPECT_EQ(Row(1).key, leftKey);
    EXPECT_EQ(Row(1).path, back.Node());
    EXPECT_NE(back.Node(), leaves.Node());
    EXPECT_EQ(Row(1).id.value_or(0), 302u);
    EXPECT_EQ(Row(1).outcome, reason);
    EXPECT_NE(back.State().schedule, table);
    stays.ClearTransfers();
    ASSERT_TRUE(Run(Action::WriteSchedule, {leftKey}));
    EXPECT_EQ(Row(1).state, RowState::Done);
    EXPECT_EQ(back.State().schedule, table);
    EXPECT_TRUE(stays.Transfers().empty());
}

} // namespace
