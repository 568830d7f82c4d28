// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Operations.h"
#include "firmware/Programming.h"

namespace core {

// The same 0xFF fill that ReadSchedule() starts from.
ScheduleTable EmptyScheduleTable()
{
    ScheduleTable table;
    table.fill(0xFF);
    return table;
}

// The match is exact, letter case included. Any other product gives Unknown rather than None.
Mode ModeOfProduct(const QString& product)
{
    if (product == QLatin1String(device::ProductBoot))
        return Mode::Bootloader;
    if (product == QLatin1String(device::ProductApp))
        return Mode::Application;
    return Mode::Unknown;
}

QString ModeName(Mode mode)
{
    switch (mode) {
    case Mode::Application: return QStringLiteral("application");
    case Mode::Bootloader: return QStringLiteral("bootloader");
    case Mode::Unknown: return QStringLiteral("unknown");
    case Mode::None: break;
    }
    return QStringLiteral("none");
}

// Asks for type, version and identifier in that order, and stops early if one of the first two
// fails. A missing identifier still counts as Identified, with the failure kept in result, so
// callers have to look at outcome as well as result.
Identification Identify(device::Transport& link)
{
    Identification id;
    if (!link.ReadDeviceType(id.type)) {
        id.result = Result::FromLink(Step::ReadDeviceType, QStringLiteral("reading the device type"), link);
        return id;
    }
    if (id.type != device::DeviceTypeKD718) {
        id.result = Result::Fail(Step::ReadDeviceType, Cause::NotKD718, QStringLiteral("reading the device type"),
                                 QStringLiteral("type 0x%1 is not a KD718's").arg(id.type, 2, 16, QLatin1Char('0')));
        id.result.failure().value = id.type;
        return id;
    }
    if (!link.ReadFirmwareVersion(id.version)) {
        id.outcome = Identification::VersionUnread;
        id.result = Result::FromLink(Step::ReadFirmwareVersion, QStringLiteral("reading the firmware version"), link);
        return id;
    }
    id.outcome = Identification::Identified;
    // Read into a local first, so that id.id stays empty when the read fails.
    uint32_t value = 0;
    if (link.ReadDeviceId(value))
        id.id = value;
    else
        id.result = Result::FromLink(Step::ReadIdentifier, QStringLiteral("reading the identifier"), link);
    return id;
}

Result ReadClock(device::Transport& link, device::ClockReading& reading)
{
    link.Wait().WaitPumping(200);
    Result failure;
    reading = device::ReadClockText([&](uint8_t reg, uint8_t& value) {
        const bool ok = link.ReadClockRegister(reg, value);
        // Only the first failing register is recorded, at the moment it fails, even if further
        // registers are asked for.
        if (!ok && failure.ok()) {
            failure = Result::FromLink(Step::ReadClockRegister, QStringLiteral("reading clock register %1").arg(reg), link);
            failure.failure().index = reg;
        }
        return ok;
    });
    // Completeness decides: a complete reading is a success even if a register failure was noted
    // on the way.
    return reading.complete ? Result::Success() : failure;
}

namespace {

// Shared by both setters. The time comes from a function so that it can be asked for after the
// wait.
Result setClock(device::Transport& link, const std::function<QDateTime()>& now, QDateTime* written)
{
    link.Wait().WaitPumping(200);
    const QDateTime time = now();
    // Stored before the range check and the writes, so the caller gets the time that was tried
    // even when setting it fails.
    if (written)
        *written = time;
    // A time that cannot be converted ends here, before a register is written.
    const std::optional<device::ClockRegisters> registers = device::ClockRegistersFrom(time);
    if (!registers) {
        Result r = Result::Fail(Step::SetClock, Cause::YearOutOfRange, QStringLiteral("setting the clock"),
                                QStringLiteral("the device clock cannot hold the year %1").arg(time.date().year()));
        r.failure().value = time.date().year();
        return r;
    }
    Result failure;
    device::WriteClockRegisters(*registers, [&](uint8_t reg, uint8_t value) {
        const bool ok = link.WriteClockRegister(reg, value);
        if (!ok && failure.ok()) {
            failure = Result::FromLink(Step::WriteClockRegister, QStringLiteral("writing clock register %1").arg(reg), link);
            failure.failure().index = reg;
        }
        return ok;
    });
    return failure;
}

} // namespace

// The registers get exactly the given time; the 200 ms wait before the writes is not added to it.
Result SetClock(device::Transport& link, const QDateTime& time)
{
    return setClock(link, [time] { return time; }, nullptr);
}

Result SetClockToHostTime(device::Transport& link, const os::IHostClock& host, QDateTime* written)
{
    // The time is taken after the wait, right before the registers go out.
    return setClock(link, [&host] { return host.Now(); }, written);
}

// Goes on after a failed word, so the table holds whatever could be read even when the result is a
// failure. WriteSchedule() instead stops at its first failure.
Result ReadSchedule(device::Transport& link, ScheduleTable& table, const Progress& progress)
{
    table.fill(0xFF);
    // The link works on the caller's table directly; the pointer is taken back below before
    // returning.
    link.SetScheduleBuffer(table.data());
    Result failure;
    int failed = 0;
    for (int j = 0; j < device::ScheduleWordCount; ++j) {
        if (!link.ReadScheduleWord(uint8_t(j))) {
            ++failed;
            if (failure.ok()) {
                failure = Result::FromLink(Step::ReadScheduleWord, QStringLiteral("reading schedule word %1").arg(j), link);
                failure.failure().index = j;
            }
        }
        // The last report stays below 100, because j ends one short of the count; the end shows
        // only in the return.
        if (progress)
            progress(j * 100 / device::ScheduleWordCount);
    }
    link.SetScheduleBuffer(nullptr);
    // The failure's index names the first unread word, and its value says how many were unread.
    if (!failure.ok())
        failure.failure().value = failed;
    if (failed > 1) {
        Failure f = failure.failure();
        f.reason += QStringLiteral(" (%1 words unread in all)").arg(failed);
        return Result::Fail(f);
    }
    return failure;
}

Result WriteSchedule(device::Transport& link, const ScheduleTable& table, const Progress& progress)
{
    ScheduleTable copy = table; // the link reads words from its buffer
    link.SetScheduleBuffer(copy.data());
    Result result;
    // A failed write ends the loop. The words before it have already been sent, so the device may
    // then hold a mix of old and new entries.
    for (int j = 0; j < device::ScheduleWordCount; ++j) {
        if (!link.WriteScheduleWord(uint8_t(j))) {
            result = Result::FromLink(Step::WriteScheduleWord, QStringLiteral("writing schedule word %1").arg(j), link);
            result.failure().index = j;
            break;
        }
        if (progress)
            progress(j * 100 / device::ScheduleWordCount);
    }
    // Reached after a failure too, since the break leaves only the loop. The link must not keep a
    // pointer to copy, which dies with this function.
    link.SetScheduleBuffer(nullptr);
    return result;
}

namespace {
// Passes the page reports of ProgramFlash() on to a callable that may be empty. It keeps only a
// reference, so the callable must outlive it, as it does in ProgramImage().
class ProgressAdapter : public firmware::IProgressView {
public:
    explicit ProgressAdapter(const PageProgress& pages) : pages_(pages) {}
    void PageDone(bool erasing, int done, int last) override
    {
        if (pages_)
            pages_(erasing, done, last);
    }

private:
    const PageProgress& pages_;
};
} // namespace

Result ProgramImage(device::Transport& link, const FirmwareImage& image, const PageProgress& pages)
{
    if (!image.Loaded())
        return Result::Fail(Step::Program, Cause::NoImage, QStringLiteral("programming"),
                            QStringLiteral("no firmware image is loaded"));
    // No copy is made: the image has to stay alive and unchanged until the buffer is taken back.
    link.SetImageBuffer(image.bytes.data());
    ProgressAdapter adapter(pages);
    firmware::ProgramStop stop;
    // The length is capped at the flash area. On failure, stop tells the stage, page and word used
    // for the report below.
    const bool ok = firmware::ProgramFlash(link, std::min<int32_t>(image.length, device::FlashAreaSize), adapter, &stop);
    link.SetImageBuffer(nullptr);
    if (ok)
        return Result::Success();
    // Where it stopped, by page (and word): a page's retries start again at
    // its first word, so the transaction alone does not tell.
    Step what = Step::Program;
    QString step = QStringLiteral("programming");
    switch (stop.stage) {
    case firmware::ProgramStop::Erase:
        what = Step::ErasePage;
        step = QStringLiteral("programming, erasing page %1").arg(stop.page);
        break;
    case firmware::ProgramStop::LoadWord:
        what = Step::LoadPageWord;
        step = QStringLiteral("programming page %1, word %2").arg(stop.page).arg(stop.word);
        break;
    case firmware::ProgramStop::WritePage:
        what = Step::WritePage;
        step = QStringLiteral("programming page %1, writing it").arg(stop.page);
        break;
    case firmware::ProgramStop::CheckPage:
        what = Step::CheckPage;
        step = QStringLiteral("programming page %1, checking it").arg(stop.page);
        break;
    // Without a stage, the general step and text set above stay in place.
    case firmware::ProgramStop::None:
        break;
    }
    Result r = Result::FromLink(what, step, link);
    r.failure().page = stop.page;
    r.failure().word = stop.word;
    return r;
}

// A failed run is followed by a start request too, unless a stop was asked for. After a completed
// run the start is tried even then.
Result StartApplicationAfterRun(device::Transport& link, bool runCompleted)
{
    if (!runCompleted && link.Wait().Stopped())
        return Result::Fail(Step::StartApplication, Cause::Stopped, QStringLiteral("starting the application"),
                            QStringLiteral("stopped: the program is closing"));
    link.Wait().WaitPumping(PauseBeforeApplication);
    // Lets the start through after a completed run although a stop may be set; it is switched off
    // right afterwards, so that later transactions obey the stop again.
    link.IgnoreStop(runCompleted);
    const bool ok = link.RunApplication();
    link.IgnoreStop(false);
    return ok ? Result::Success() : Result::FromLink(Step::StartApplication, QStringLiteral("starting the application"), link);
}

// Success covers the request only. Whether the device comes back in its bootloader is for the
// caller to follow, as FlashRun does.
Result SwitchToBootloader(device::Transport& link)
{
    return link.RunBootloader() ? Result::Success()
                                : Result::FromLink(Step::SwitchToBootloader, QStringLiteral("switching to the bootloader"), link);
}

// Makes the same request as StartApplicationAfterRun(), but without the pause and without
// overriding a stop. Its failures carry a step of their own, which tells the two apart.
Result SwitchToApplication(device::Transport& link)
{
    return link.RunApplication() ? Result::Success()
                                 : Result::FromLink(Step::SwitchToApplication, QStringLiteral("switching to the application"), link);
}

} // namespace core
