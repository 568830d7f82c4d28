// SPDX-License-Identifier: GPL-3.0-or-later
// The feature-report transactions against the virtual KD718: request bytes,
// reply checks, out-values, and the exact retry and wait pattern of each
// transaction for each kind of failure.
#include "device/Transport.h"
#include "sim/SimController.h"
#include "support/CoreSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

using namespace device;
using sim::Fault;
using sim::Phase;
using testing_support::RecordingWait;

namespace {

// Checks the link's transactions against a virtual device that logs its reports and can be told to
// fail at the send or at the fetch. The bench joins that model, an opened HID device, a wait that
// records its delays and a byte image, so a test can compare the result with the sends, fetches
// and waits it took. A table of expected patterns feeds the parameterized tests; the single tests
// after them check exact bytes, decoding and edge cases. The device must be open and set on the
// link before a transaction can send.
struct Bench {
    explicit Bench(bool boot)
    {
        auto state = testing_support::TestDeviceState();
        state.boot = boot;
        model = std::make_unique<sim::VirtualKD718>(state);
        model->keepLog = true;
        dev = std::make_unique<sim::SimHidDevice>(model.get(), state.vendor, model->Product());
        dev->OpenFile();
        wait.pump = false;
        link.ActiveDevice = dev.get();
        // Neighbouring bytes differ by 7 modulo 256, so a word taken from a shifted offset shows
        // up. The pattern repeats after 256 bytes: offsets 136 and 392 both hold 0xB8.
        for (int i = 0; i < 100000; ++i)
            image[size_t(i)] = uint8_t(i * 7);
    }
    // Takes every logged send without looking at whether it succeeded, so failed attempts and
    // retries appear too, in order.
    std::vector<std::array<uint8_t, 9>> sent() const
    {
        std::vector<std::array<uint8_t, 9>> out;
        for (const auto& e : model->log)
            if (e.phase == Phase::Send)
                out.push_back(e.report);
        return out;
    }

    // The order of these members matters: the device points to the model, and the link refers to
    // the wait and to the image's storage, so each is built before its user and destroyed after
    // it. The image must not be resized, or the link's pointer would dangle.
    std::unique_ptr<sim::VirtualKD718> model;
    std::unique_ptr<sim::SimHidDevice> dev;
    RecordingWait wait;
    std::vector<uint8_t> image = std::vector<uint8_t>(100000);
    Transport link {wait, image.data()};
};

using W = std::vector<uint32_t>;

struct Case {
    const char* name;
    bool boot;
    std::function<bool(Transport&)> run;
    int attempts;     // 3, or 1 for WritePage
    W fetchFailWaits; // waits when every fetch fails
    W invalidWaits;   // waits when every reply is invalid
    W successWaits;   // waits of a first-attempt success
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

const W none {};
// One wait for each of three attempts: the pause also follows the last one, although no retry
// comes after it.
const W tens {10, 10, 10};

std::vector<Case> cases()
{
    // Most rows pause 10 ms after an invalid reply and not at all after a failed fetch; CheckPage
    // does the reverse. WriteScheduleWord pauses 2 ms for each send that went through, even on
    // success, and 50 ms more when the fetch fails, hence 2, 50 three times over.
    return {
        {"ReadDeviceType", false,
         [](Transport& t) {
             uint8_t v;
             return t.ReadDeviceType(v);
         },
         3, none, tens, none},
        {"ReadFirmwareVersion", true,
         [](Transport& t) {
             int32_t v;
             return t.ReadFirmwareVersion(v);
         },
         3, none, tens, none},
        {"ReadDeviceId", false,
         [](Transport& t) {
             uint32_t v;
             return t.ReadDeviceId(v);
         },
         3, none, tens, none},
        {"ErasePage", true, [](Transport& t) { return t.ErasePage(7); }, 3, none, tens, none},
        {"LoadPageWord", true, [](Transport& t) { return t.LoadPageWord(8, 392); }, 3, none, none, none},
        {"WritePage", true, [](Transport& t) { return t.WritePage(0); }, 1, none, none, none},
        {"CheckPage", true, [](Transport& t) { return t.CheckPage(0); }, 3, tens, none, none},
        {"RunApplication", true, [](Transport& t) { return t.RunApplication(); }, 3, none, tens, none},
        {"RunBootloader", false, [](Transport& t) { return t.RunBootloader(); }, 3, none, tens, none},
        {"ReadClockRegister", false,
         [](Transport& t) {
             uint8_t v;
             return t.ReadClockRegister(3, v);
         },
         3, none, tens, none},
        {"WriteClockRegister", false, [](Transport& t) { return t.WriteClockRegister(3, 5); }, 3, none, tens, none},
        {"ReadScheduleWord", false, [](Transport& t) { return t.ReadScheduleWord(9); }, 3, none, tens, none},
        {"WriteScheduleWord", false, [](Transport& t) { return t.WriteScheduleWord(9); }, 3, W {2, 50, 2, 50, 2, 50},
         W {2, 2, 2}, W {2}},
    };
}

class TransactionPattern : public ::testing::TestWithParam<Case> { };

TEST_P(TransactionPattern, RetriesAndWaitsByFailureKind)
{
    const Case& c = GetParam();
    struct Kind {
        const char* name;
        Phase phase;
        Fault fault;
        int sends, fetches;
        W waits;
        bool result;
    };
    // A failed send is retried without a fetch or a wait, so its row expects 0 fetches whatever
    // the transaction. The model counts failed sends as well, which is why sends equals the number
    // of attempts there.
    const std::vector<Kind> kinds = {
        {"send fails", Phase::Send, Fault::FailSend, c.attempts, 0, none, false},
        {"fetch fails", Phase::Fetch, Fault::FailFetch, c.attempts, c.attempts, c.fetchFailWaits, false},
        {"reply invalid", Phase::Fetch, Fault::WrongEcho, c.attempts, c.attempts, c.invalidWaits, false},
        {"success", Phase::Fetch, Fault::None, 1, 1, c.successWaits, true},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        // A new bench for each kind starts the counters and recorded waits from zero.
        Bench b(c.boot);
        b.model->faults = [&](Phase phase, const uint8_t*, int) { return phase == k.phase ? k.fault : Fault::None; };
        EXPECT_EQ(c.run(b.link), k.result);
        EXPECT_EQ(b.model->sends, k.sends);
        EXPECT_EQ(b.model->fetches, k.fetches);
        EXPECT_EQ(b.wait.waits, k.waits);
    }
}

TEST_P(TransactionPattern, SucceedsOnTheThirdAttempt)
{
    const Case& c = GetParam();
    if (c.attempts == 1)
        GTEST_SKIP() << "a single attempt";
    Bench b(c.boot);
    // The index counts from 0, so the first two fetches are spoiled and the third is good. Three
    // sends then show that a retry repeats the whole exchange, not just the fetch.
    b.model->faults = [](Phase phase, const uint8_t*, int index) {
        return phase == Phase::Fetch && index < 2 ? Fault::WrongEcho : Fault::None;
    };
    EXPECT_TRUE(c.run(b.link));
    EXPECT_EQ(b.model->sends, 3);
}

TEST_P(TransactionPattern, FailsAtOnceWithoutAnOpenDevice)
{
    const Case& c = GetParam();
    Bench b(c.boot);
    // Two ways of having no device: one that is set but closed, then a null pointer. Both must end
    // before any send, and the closed one without spending retry waits.
    b.dev->CloseFile();
    EXPECT_FALSE(c.run(b.link));
    EXPECT_EQ(b.model->sends, 0);
    EXPECT_TRUE(b.wait.waits.empty());
    b.link.ActiveDevice = nullptr;
    EXPECT_FALSE(c.run(b.link));
}

// The names become part of the test names, so GoogleTest needs them unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(All, TransactionPattern, ::testing::ValuesIn(cases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Transport, GetInfoRequestAndReplyDecoding)
{
    Bench b(false);
    b.model->state().type = 0x34;
    b.model->state().version = 261;
    b.model->state().id = 300;
    uint8_t type = 0;
    int32_t version = 0;
    uint32_t id = 0;
    ASSERT_TRUE(b.link.ReadDeviceType(type));
    ASSERT_TRUE(b.link.ReadFirmwareVersion(version));
    ASSERT_TRUE(b.link.ReadDeviceId(id));
    EXPECT_EQ(type, 0x34);
    EXPECT_EQ(version, 261);
    EXPECT_EQ(id, 300u);
    const std::array<uint8_t, 9> request {0, 0x1D, 0, 0, 0, 0, 0, 0, 0};
    for (const auto& r : b.sent())
        EXPECT_EQ(r, request);
    EXPECT_EQ(b.model->sends, 3) << "three separate exchanges";
    // The two numbers have opposite byte orders: version 261 is 0x0105 and comes low byte first as
    // 05 01 00, while identifier 300 is 0x012C and comes high byte first as 00 00 01 2C.
    const uint8_t reply[9] = {0, 0x1D, 0x34, 0x05, 0x01, 0x00, 0x00, 0x01, 0x2C};
    EXPECT_TRUE(std::equal(reply, reply + 9, b.link.ReplyReport));
}

TEST(Transport, IdentifierWithTopBitIsUnsigned)
{
    Bench b(false);
    b.model->state().id = 0x80000001u;
    uint32_t id = 0;
    ASSERT_TRUE(b.link.ReadDeviceId(id));
    EXPECT_EQ(id, 2147483649u);
}

// The transaction reports the type without judging it; turning away a wrong type is left to the
// caller.
TEST(Transport, AnyDeviceTypeIsAcceptedByTheTransaction)
{
    Bench b(false);
    b.model->state().type = 0x35;
    uint8_t type = 0;
    ASSERT_TRUE(b.link.ReadDeviceType(type));
    EXPECT_EQ(type, 0x35);
}

TEST(Transport, RequestBytesOfTheWorkedExamples)
{
    Bench boot(true);
    ASSERT_TRUE(boot.link.ErasePage(7));
    ASSERT_TRUE(boot.link.LoadPageWord(8, 392));
    const auto sent = boot.sent();
    EXPECT_EQ(sent[0], (std::array<uint8_t, 9> {0, 0xF0, 7, 0, 0, 0, 0, 0, 0}));
    // The first argument goes out as byte 2; the second is only an offset into the image and is
    // not sent. At 392 the image holds B8 BF C6 CD.
    EXPECT_EQ(sent[1],
              (std::array<uint8_t, 9> {0, 0xB0, 8, boot.image[392], boot.image[393], boot.image[394], boot.image[395],
                                       0, 0}));

    Bench app(false);
    ASSERT_TRUE(app.link.WriteClockRegister(3, 5));
    EXPECT_EQ(app.sent()[0], (std::array<uint8_t, 9> {0, 0xD1, 3, 5, 0, 0, 0, 0, 0}));
}

TEST(Transport, LoadPageWordWithDifferentEchoedDataFailsWithoutWaits)
{
    Bench b(true);
    // Byte 3 of the reply is the first of the four echoed data bytes, so command and position
    // still match and only the data comparison can reject it.
    b.model->faults = [](Phase phase, const uint8_t*, int) {
        return phase == Phase::Fetch ? Fault::WrongStatus : Fault::None; // corrupts echoed byte 3
    };
    EXPECT_FALSE(b.link.LoadPageWord(0, 0));
    EXPECT_EQ(b.model->sends, 3);
    EXPECT_TRUE(b.wait.waits.empty());
}

TEST(Transport, EraseWithStatusZeroFailsAfterThreeWaits)
{
    // No fault is injected: the model itself refuses the page, and that refusal is retried and
    // paced like an invalid reply.
    Bench b(true);
    EXPECT_FALSE(b.link.ErasePage(224)); // beyond the flash: the device answers status 0
    EXPECT_EQ(b.wait.waits, tens);
}

TEST(Transport, CheckPageWithWrongPageEchoFailsWithoutWaits)
{
    Bench b(true);
    b.model->faults
        = [](Phase phase, const uint8_t*, int) { return phase == Phase::Fetch ? Fault::WrongStatus : Fault::None; };
    EXPECT_FALSE(b.link.CheckPage(0));
    EXPECT_EQ(b.model->sends, 3);
    EXPECT_TRUE(b.wait.waits.empty());
}

TEST(Transport, OutValueUnchangedOnFailure)
{
    Bench b(false);
    b.model->state().clock = {0x30, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99};
    b.model->faults
        = [](Phase phase, const uint8_t*, int) { return phase == Phase::Fetch ? Fault::FailFetch : Fault::None; };
    // Start values no successful read here would give, so a write to any of them on the failing
    // path shows. Clearing the faults afterwards proves the same call does store a value when it
    // succeeds.
    uint8_t value = 0xAB;
    int32_t version = -5;
    uint32_t id = 77;
    uint8_t type = 9;
    EXPECT_FALSE(b.link.ReadClockRegister(2, value));
    EXPECT_FALSE(b.link.ReadFirmwareVersion(version));
    EXPECT_FALSE(b.link.ReadDeviceId(id));
    EXPECT_FALSE(b.link.ReadDeviceType(type));
    EXPECT_EQ(value, 0xAB);
    EXPECT_EQ(version, -5);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(type, 9);
    b.model->faults = nullptr;
    EXPECT_TRUE(b.link.ReadClockRegister(2, value));
    EXPECT_EQ(value, 0x23);
}

TEST(Transport, ReadScheduleWordTouchesOnlyItsFourBytes)
{
    Bench b(false);
    for (int i = 0; i < 960; ++i)
        b.model->state().schedule[size_t(i)] = uint8_t(0xA0 + i % 16);
    const std::vector<uint8_t> before = b.image;
    // Word 239 is the last of the 960-byte schedule: 239 * 4 = 956, so bytes 956 to 959 change.
    // The model's AC to AF differ there from the image's own pattern, so a read that stored
    // nothing would fail too.
    ASSERT_TRUE(b.link.ReadScheduleWord(239));
    for (size_t i = 0; i < b.image.size(); ++i) {
        if (i >= 956 && i <= 959)
            EXPECT_EQ(b.image[i], b.model->state().schedule[i]) << i;
        else
            ASSERT_EQ(b.image[i], before[i]) << i;
    }
}

TEST(Transport, WriteScheduleWordSendsBufferBytesInOrder)
{
    Bench b(false);
    b.image[40] = 0x05, b.image[41] = 0x03, b.image[42] = 0x24, b.image[43] = 0x03;
    // Word 10 covers image bytes 40 to 43, and they travel unchanged and unswapped to the same
    // offsets in the device's schedule.
    ASSERT_TRUE(b.link.WriteScheduleWord(10));
    EXPECT_EQ(b.sent()[0], (std::array<uint8_t, 9> {0, 0xE1, 10, 0x05, 0x03, 0x24, 0x03, 0, 0}));
    EXPECT_EQ(b.model->state().schedule[40], 0x05);
    EXPECT_EQ(b.model->state().schedule[43], 0x03);
}

TEST(Transport, CommandsOfTheOtherPersonalityAreRefused)
{
    Bench app(false);
    EXPECT_FALSE(app.link.ErasePage(0));
    // The reply does not echo the requested command, and that makes the transaction fail although
    // both send and fetch went through.
    EXPECT_EQ(app.link.ReplyReport[1], 0) << "the device answers command byte 0";
    Bench boot(true);
    uint8_t v = 0;
    EXPECT_FALSE(boot.link.ReadClockRegister(0, v));
}

TEST(Transport, ThrowingHidLayerCountsAsFailure)
{
    // Claims to be open so that the link gets as far as the throwing calls instead of stopping at
    // its check for an open device.
    struct Throwing : hid::IHidDevice {
        QString VendorName() const override { return {}; }
        QString ProductName() const override { return {}; }
        bool OpenFile() override { return true; }
        void CloseFile() override { }
        bool IsOpen() const override { return true; }
        bool SetFeature(const uint8_t*, size_t) override { throw std::runtime_error("gone"); }
        bool GetFeature(uint8_t*, size_t) override { throw std::runtime_error("gone"); }
    } device;
    RecordingWait wait;
    std::vector<uint8_t> image(100000);
    Transport link(wait, image.data());
    link.ActiveDevice = &device;
    EXPECT_FALSE(link.RunBootloader());
    // Called directly because the transaction above already fails at the send and never reaches
    // GetFeature.
    EXPECT_FALSE(link.FetchReply());
    EXPECT_TRUE(wait.waits.empty());
}

} // namespace
