#include "core/Operations.h"
#include "firmware/Programming.h"

namespace core {

ScheduleTable EmptyScheduleTable()
{
    ScheduleTable table;
    table.fill(0xFF);
    return table;
}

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

Identification Identify(device::Transport& link)
{
    Identification id;
    if (!link.ReadDeviceType(id.type)) {
        id.result = Result::FromLink(QStringLiteral("reading the device type"), link);
        return id;
    }
    if (id.type != device::DeviceTypeKD718) {
        id.result = Result::Fail(QStringLiteral("reading the device type"),
                                 QStringLiteral("type 0x%1 is not a KD718's").arg(id.type, 2, 16, QLatin1Char('0')));
        return id;
    }
    if (!link.ReadFirmwareVersion(id.version)) {
        id.outcome = Identification::VersionUnread;
        id.result = Result::FromLink(QStringLiteral("reading the firmware version"), link);
        return id;
    }
    id.outcome = Identification::Identified;
    uint32_t value = 0;
    if (link.ReadDeviceId(value))
        id.id = value;
    else
        id.result = Result::FromLink(QStringLiteral("reading the identifier"), link);
    return id;
}

Result ReadClock(device::Transport& link, schedule::ClockReading& reading)
{
    link.Wait().WaitPumping(200);
    int failedRegister = -1;
    Result failure;
    reading = schedule::ReadClockText([&](uint8_t reg, uint8_t& value) {
        const bool ok = link.ReadClockRegister(reg, value);
        if (!ok && failure.ok())
            failure = Result::FromLink(QStringLiteral("reading clock register %1").arg(reg), link);
        (void)failedRegister;
        return ok;
    });
    return reading.complete ? Result::Success() : failure;
}

Result SetClock(device::Transport& link, const QDateTime& now)
{
    link.Wait().WaitPumping(200);
    const std::optional<schedule::ClockRegisters> registers = schedule::ClockRegistersFrom(now);
    if (!registers)
        return Result::Fail(QStringLiteral("setting the clock"),
                            QStringLiteral("the device clock cannot hold the year %1").arg(now.date().year()));
    Result failure;
    schedule::WriteClockRegisters(*registers, [&](uint8_t reg, uint8_t value) {
        const bool ok = link.WriteClockRegister(reg, value);
        if (!ok && failure.ok())
            failure = Result::FromLink(QStringLiteral("writing clock register %1").arg(reg), link);
        return ok;
    });
    return failure;
}

Result ReadSchedule(device::Transport& link, ScheduleTable& table, const Progress& progress)
{
    table.fill(0xFF);
    link.SetScheduleBuffer(table.data());
    Result failure;
    int failed = 0;
    for (int j = 0; j < device::ScheduleWordCount; ++j) {
        if (!link.ReadScheduleWord(uint8_t(j))) {
            ++failed;
            if (failure.ok())
                failure = Result::FromLink(QStringLiteral("reading schedule word %1").arg(j), link);
        }
        if (progress)
            progress(j * 100 / device::ScheduleWordCount);
    }
    link.SetScheduleBuffer(nullptr);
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
    for (int j = 0; j < device::ScheduleWordCount; ++j) {
        if (!link.WriteScheduleWord(uint8_t(j))) {
            result = Result::FromLink(QStringLiteral("writing schedule word %1").arg(j), link);
            break;
        }
        if (progress)
            progress(j * 100 / device::ScheduleWordCount);
    }
    link.SetScheduleBuffer(nullptr);
    return result;
}

namespace {
class ProgressAdapter : public firmware::IProgressView {
public:
    explicit ProgressAdapter(const Progress& progress) : progress_(progress) {}
    void SetProgress(int position) override { position_ = position; }
    void Repaint() override
    {
        if (progress_)
            progress_(position_);
    }

private:
    const Progress& progress_;
    int position_ = 0;
};
} // namespace

Result ProgramImage(device::Transport& link, const FirmwareImage& image, const Progress& progress)
{
    if (!image.Loaded())
        return Result::Fail(QStringLiteral("programming"), QStringLiteral("no firmware image is loaded"));
    link.SetImageBuffer(image.bytes.data());
    ProgressAdapter adapter(progress);
    const bool ok = firmware::ProgramFlash(link, std::min<int32_t>(image.length, device::FlashAreaSize), adapter);
    link.SetImageBuffer(nullptr);
    if (ok)
        return Result::Success();
    return Result::FromLink(QStringLiteral("programming"), link);
}

Result StartApplicationAfterRun(device::Transport& link, bool runCompleted)
{
    if (!runCompleted && link.Wait().Stopped())
        return Result::Fail(QStringLiteral("starting the application"), QStringLiteral("stopped: the program is closing"));
    link.Wait().WaitPumping(PauseBeforeApplication);
    link.IgnoreStop(runCompleted);
    const bool ok = link.RunApplication();
    link.IgnoreStop(false);
    return ok ? Result::Success() : Result::FromLink(QStringLiteral("starting the application"), link);
}

Result SwitchToBootloader(device::Transport& link)
{
    return link.RunBootloader() ? Result::Success()
                                : Result::FromLink(QStringLiteral("switching to the bootloader"), link);
}

Result SwitchToApplication(device::Transport& link)
{
    return link.RunApplication() ? Result::Success()
                                 : Result::FromLink(QStringLiteral("switching to the application"), link);
}

} // namespace core
