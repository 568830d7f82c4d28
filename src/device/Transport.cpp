// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/Transport.h"
#include "os/Logging.h"

#include <cstring>
#include <exception>

namespace device {

namespace {
// Counts the first try too, so a request is repeated at most twice.
constexpr int Attempts = 3;

QString hex(const uint8_t* bytes, int n)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), n).toHex(' '));
}
} // namespace

// Both buffers stay the caller's and must outlive this object. Without an image, LoadPageWord
// takes its words from the schedule buffer.
Transport::Transport(os::IWait& wait, uint8_t* schedule, const uint8_t* image)
    : wait_(wait), schedule_(schedule), image_(image ? image : schedule)
{
}

// Asked once before a transaction's first send, so one that is under way finishes its retries even
// if a stop arrives meanwhile. A refusal is recorded with 0 attempts, as nothing was sent.
bool Transport::mayStart(const char* name, uint8_t argument)
{
    if (wait_.Stopped() && !ignoreStop_) {
        fail(name, argument, 0, Error::Stopped, QStringLiteral("stopped: the program is closing"));
        return false;
    }
    return true;
}

// Replaces the whole error, so no reply of an earlier failure stays behind. For an invalid reply
// it copies the eight bytes after the report ID, so it must run before the next request clears
// ReplyReport.
void Transport::fail(const char* name, uint8_t argument, int attempts, Error::Kind kind, const QString& reason)
{
    error_ = {QString::fromLatin1(name), argument, attempts, reason, kind, {}};
    if (kind == Error::InvalidReply)
        error_.reply = QByteArray(reinterpret_cast<const char*>(ReplyReport + 1), ReportLength - 1);
    qCWarning(lcDevice, "%s(%d) failed after %d attempt(s): %s", name, argument, attempts, qPrintable(reason));
}

void Transport::ClearReports()
{
    std::memset(RequestReport, 0, sizeof RequestReport);
    std::memset(ReplyReport, 0, sizeof ReplyReport);
}

bool Transport::SendRequest()
{
    if (!ActiveDevice || !ActiveDevice->IsOpen())
        return false;
    RequestReport[0] = 0;
    bool ok = false;
    // An exception from the device counts as a failed send, so callers have only the return value
    // to handle.
    try {
        ok = ActiveDevice->SetFeature(RequestReport, ReportLength);
    } catch (...) {
        ok = false;
    }
    kdDebug(lcHid, "set %s%s", qPrintable(hex(RequestReport, ReportLength)), ok ? "" : " FAILED");
    return ok;
}

// On a retry the buffer can still hold the previous reply, so its bytes count only when this
// returns true.
bool Transport::FetchReply()
{
    if (!ActiveDevice || !ActiveDevice->IsOpen())
        return false;
    ReplyReport[0] = 0;
    bool ok = false;
    try {
        ok = ActiveDevice->GetFeature(ReplyReport, ReportLength);
    } catch (...) {
        ok = false;
    }
    kdDebug(lcHid, "get %s%s", qPrintable(hex(ReplyReport, ReportLength)), ok ? "" : " FAILED");
    return ok;
}

// Clearing first leaves zeros in the data bytes of a request without data. When `data` is given,
// four bytes are read from it.
void Transport::buildRequest(uint8_t command, uint8_t argument, const uint8_t* data)
{
    ClearReports();
    RequestReport[1] = command;
    RequestReport[2] = argument;
    if (data)
        std::memcpy(RequestReport + 3, data, 4);
}

// Builds the request once and sends the same bytes on each attempt. On success the accepted reply
// stays in ReplyReport, where the callers pick out their values. After the last attempt the error
// describes that attempt, not the earlier ones.
bool Transport::transact(const char* name, uint8_t command, uint8_t argument, const uint8_t* data, Pattern pattern,
                         bool (Transport::*valid)() const)
{
    if (!mayStart(name, argument))
        return false;
    buildRequest(command, argument, data);
    QString reason;
    Error::Kind kind = Error::None;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        if (!SendRequest()) {
            // SendRequest returns false both for a closed device and for a refused request, so the
            // device is asked again to tell the two apart.
            const bool open = ActiveDevice && ActiveDevice->IsOpen();
            kind = open ? Error::NotSent : Error::DeviceGone;
            reason = open ? QStringLiteral("the request could not be sent")
                          : QStringLiteral("the device is not open (it was unplugged)");
            continue;
        }
        if (pattern.sendToFetch)
            wait_.WaitPumping(pattern.sendToFetch);
        if (!FetchReply()) {
            kind = Error::NoReply;
            reason = QStringLiteral("no reply could be fetched");
            if (pattern.afterFailedFetch)
                wait_.WaitPumping(pattern.afterFailedFetch);
            continue;
        }
        // The validator compares ReplyReport with the request still in RequestReport, so neither
        // may change between the fetch and this check.
        if ((this->*valid)())
            return true;
        kind = Error::InvalidReply;
        reason = QStringLiteral("invalid reply %1").arg(hex(ReplyReport + 1, ReportLength - 1));
        // This pause also follows the last attempt: with 10 ms, three invalid replies cost 30 ms.
        if (pattern.afterInvalidReply)
            wait_.WaitPumping(pattern.afterInvalidReply);
    }
    fail(name, argument, Attempts, kind, reason);
    return false;
}

// Only the command is compared, because an info reply carries the device type in byte 2, where
// other replies repeat the argument.
bool Transport::validInfo() const
{
    return ReplyReport[1] == CMD_GET_INFO;
}

// The reply must repeat command and argument and carry status 1 in byte 3.
bool Transport::validArgStatus() const
{
    return ReplyReport[1] == RequestReport[1] && ReplyReport[2] == RequestReport[2] && ReplyReport[3] == 1;
}

// Here the status is in byte 2, the place of the argument, so no argument can be compared.
bool Transport::validStatus2() const
{
    return ReplyReport[1] == RequestReport[1] && ReplyReport[2] == 1;
}

bool Transport::validArg() const
{
    return ReplyReport[1] == RequestReport[1] && ReplyReport[2] == RequestReport[2];
}

bool Transport::validArgValue() const
{
    return validArg() && ReplyReport[3] == RequestReport[3];
}

// The device must repeat all four data bytes, so a word that arrived altered counts as invalid and
// is sent again.
bool Transport::validArgData() const
{
    return validArg() && std::memcmp(ReplyReport + 3, RequestReport + 3, 4) == 0;
}

// Patterns: {between send and fetch, after a failed fetch, after an invalid reply}.
constexpr uint32_t W = 10;

// The type, version and identifier reads send the same request and take different bytes of the
// reply.
bool Transport::ReadDeviceType(uint8_t& type)
{
    if (!transact("ReadDeviceType", CMD_GET_INFO, 0, nullptr, {0, 0, W}, &Transport::validInfo))
        return false;
    type = ReplyReport[2];
    return true;
}

bool Transport::ReadFirmwareVersion(int32_t& version)
{
    if (!transact("ReadFirmwareVersion", CMD_GET_INFO, 0, nullptr, {0, 0, W}, &Transport::validInfo))
        return false;
    // Low byte first: bytes 3 and 4 holding 2 and 1 give 2 + 256 * 1 = 258.
    version = int32_t(ReplyReport[3]) + 256 * int32_t(ReplyReport[4]);
    return true;
}

bool Transport::ReadDeviceId(uint32_t& id)
{
    if (!transact("ReadDeviceId", CMD_GET_INFO, 0, nullptr, {0, 0, W}, &Transport::validInfo))
        return false;
    // High byte first, unlike the version: 00 00 01 02 gives 258. Each byte is widened before the
    // shift, since a top byte of 0x80 or more would not fit a signed int after shifting by 24.
    id = (uint32_t(ReplyReport[5]) << 24) | (uint32_t(ReplyReport[6]) << 16) | (uint32_t(ReplyReport[7]) << 8)
        | uint32_t(ReplyReport[8]);
    return true;
}

bool Transport::ErasePage(uint8_t page)
{
    return transact("ErasePage", CMD_BOOT_ERASE_PAGE, page, nullptr, {0, 0, W}, &Transport::validArgStatus);
}

// `offset` is what the device is told; `position` is the byte index into the image buffer. Four
// bytes are read from there unchecked, so the caller keeps position + 4 within the buffer.
bool Transport::LoadPageWord(uint8_t offset, int32_t position)
{
    return transact("LoadPageWord", CMD_BOOT_LOAD_WORD, offset, image_ + position, {0, 0, 0}, &Transport::validArgData);
}

bool Transport::WritePage(uint8_t pageArgument)
{
    // One exchange, no retry: the programming procedure repeats whole pages.
    if (!mayStart("WritePage", pageArgument))
        return false;
    // This also clears the last reply, so a status left from an earlier page cannot pass the check
    // below.
    buildRequest(CMD_BOOT_WRITE_PAGE, pageArgument, nullptr);
    if (!SendRequest()) {
        fail("WritePage", pageArgument, 1, Error::NotSent, QStringLiteral("the request could not be sent"));
        return false;
    }
    if (!FetchReply()) {
        fail("WritePage", pageArgument, 1, Error::NoReply, QStringLiteral("no reply could be fetched"));
        return false;
    }
    if (!validArgStatus()) {
        fail("WritePage", pageArgument, 1, Error::InvalidReply,
             QStringLiteral("invalid reply %1").arg(hex(ReplyReport + 1, ReportLength - 1)));
        return false;
    }
    return true;
}

// Waits 10 ms after a failed fetch, but asks again at once after an invalid reply.
bool Transport::CheckPage(uint8_t page)
{
    return transact("CheckPage", CMD_BOOT_CHECK_PAGE, page, nullptr, {0, W, 0}, &Transport::validArgStatus);
}

bool Transport::RunApplication()
{
    return transact("RunApplication", CMD_BOOT_RUN_APP, 0, nullptr, {0, 0, W}, &Transport::validStatus2);
}

bool Transport::RunBootloader()
{
    return transact("RunBootloader", CMD_APP_RUN_BOOT, 0, nullptr, {0, 0, W}, &Transport::validStatus2);
}

bool Transport::ReadClockRegister(uint8_t reg, uint8_t& value)
{
    if (!transact("ReadClockRegister", CMD_CLOCK_READ, reg, nullptr, {0, 0, W}, &Transport::validArg))
        return false;
    value = ReplyReport[3];
    return true;
}

bool Transport::WriteClockRegister(uint8_t reg, uint8_t value)
{
    // The value travels in the first data byte, the only one validArgValue compares.
    const uint8_t data[4] = {value, 0, 0, 0};
    return transact("WriteClockRegister", CMD_CLOCK_WRITE, reg, data, {0, 0, W}, &Transport::validArgValue);
}

bool Transport::ReadScheduleWord(uint8_t index)
{
    if (!transact("ReadScheduleWord", CMD_SHD_READ, index, nullptr, {0, 0, W}, &Transport::validArg))
        return false;
    // Word 239 fills bytes 956 to 959, the last of the 960-byte table, so the index must stay
    // below 240. A failed read returns earlier and leaves the word as it was.
    std::memcpy(schedule_ + 4 * int(index), ReplyReport + 3, 4);
    return true;
}

bool Transport::WriteScheduleWord(uint8_t index)
{
    // Gives the device 2 ms before the reply is fetched and 50 ms after a failed fetch; an invalid
    // reply is retried without a pause.
    return transact("WriteScheduleWord", CMD_SHD_WRITE, index, schedule_ + 4 * int(index), {2, 50, 0},
                    &Transport::validArgData);
}

} // namespace device
