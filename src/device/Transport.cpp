#include "device/Transport.h"

#include <cstring>
#include <exception>

namespace device {

namespace {
constexpr int Attempts = 3;
}

Transport::Transport(platform::IWait& wait, uint8_t* imageBuffer)
    : wait_(wait), image_(imageBuffer)
{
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
    try {
        return ActiveDevice->SetFeature(RequestReport, ReportLength);
    } catch (...) {
        return false;
    }
}

bool Transport::FetchReply()
{
    if (!ActiveDevice || !ActiveDevice->IsOpen())
        return false;
    ReplyReport[0] = 0;
    try {
        return ActiveDevice->GetFeature(ReplyReport, ReportLength);
    } catch (...) {
        return false;
    }
}

void Transport::buildRequest(uint8_t command, uint8_t argument, const uint8_t* data)
{
    ClearReports();
    RequestReport[1] = command;
    RequestReport[2] = argument;
    if (data)
        std::memcpy(RequestReport + 3, data, 4);
}

bool Transport::transact(uint8_t command, uint8_t argument, const uint8_t* data, Pattern pattern,
                         bool (Transport::*valid)() const)
{
    buildRequest(command, argument, data);
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        if (!SendRequest())
            continue;
        if (pattern.sendToFetch)
            wait_.WaitPumping(pattern.sendToFetch);
        if (!FetchReply()) {
            if (pattern.afterFailedFetch)
                wait_.WaitPumping(pattern.afterFailedFetch);
            continue;
        }
        if ((this->*valid)())
            return true;
        if (pattern.afterInvalidReply)
            wait_.WaitPumping(pattern.afterInvalidReply);
    }
    return false;
}

bool Transport::validInfo() const
{
    return ReplyReport[1] == CMD_GET_INFO;
}

bool Transport::validArgStatus() const
{
    return ReplyReport[1] == RequestReport[1] && ReplyReport[2] == RequestReport[2] && ReplyReport[3] == 1;
}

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

bool Transport::validArgData() const
{
    return validArg() && std::memcmp(ReplyReport + 3, RequestReport + 3, 4) == 0;
}

// Patterns: {between send and fetch, after a failed fetch, after an invalid reply}.
constexpr uint32_t W = 10;

bool Transport::ReadDeviceType(uint8_t& type)
{
    if (!transact(CMD_GET_INFO, 0, nullptr, {0, 0, W}, &Transport::validInfo))
        return false;
    type = ReplyReport[2];
    return true;
}

bool Transport::ReadFirmwareVersion(int32_t& version)
{
    if (!transact(CMD_GET_INFO, 0, nullptr, {0, 0, W}, &Transport::validInfo))
        return false;
    version = int32_t(ReplyReport[3]) + 256 * int32_t(ReplyReport[4]);
    return true;
}

bool Transport::ReadDeviceId(uint32_t& id)
{
    if (!transact(CMD_GET_INFO, 0, nullptr, {0, 0, W}, &Transport::validInfo))
        return false;
    id = (uint32_t(ReplyReport[5]) << 24) | (uint32_t(ReplyReport[6]) << 16)
        | (uint32_t(ReplyReport[7]) << 8) | uint32_t(ReplyReport[8]);
    return true;
}

bool Transport::ErasePage(uint8_t page)
{
    return transact(CMD_BOOT_ERASE_PAGE, page, nullptr, {0, 0, W}, &Transport::validArgStatus);
}

bool Transport::LoadPageWord(uint8_t offset, int32_t position)
{
    return transact(CMD_BOOT_LOAD_WORD, offset, image_ + position, {0, 0, 0},
                    &Transport::validArgData);
}

bool Transport::WritePage(uint8_t pageArgument)
{
    // One exchange, no retry: the programming procedure repeats whole pages.
    buildRequest(CMD_BOOT_WRITE_PAGE, pageArgument, nullptr);
    return SendRequest() && FetchReply() && validArgStatus();
}

bool Transport::CheckPage(uint8_t page)
{
    return transact(CMD_BOOT_CHECK_PAGE, page, nullptr, {0, W, 0}, &Transport::validArgStatus);
}

bool Transport::RunApplication()
{
    return transact(CMD_BOOT_RUN_APP, 0, nullptr, {0, 0, W}, &Transport::validStatus2);
}

bool Transport::RunBootloader()
{
    return transact(CMD_APP_RUN_BOOT, 0, nullptr, {0, 0, W}, &Transport::validStatus2);
}

bool Transport::ReadClockRegister(uint8_t reg, uint8_t& value)
{
    if (!transact(CMD_CLOCK_READ, reg, nullptr, {0, 0, W}, &Transport::validArg))
        return false;
    value = ReplyReport[3];
    return true;
}

bool Transport::WriteClockRegister(uint8_t reg, uint8_t value)
{
    const uint8_t data[4] = {value, 0, 0, 0};
    return transact(CMD_CLOCK_WRITE, reg, data, {0, 0, W}, &Transport::validArgValue);
}

bool Transport::ReadScheduleWord(uint8_t index)
{
    if (!transact(CMD_SHD_READ, index, nullptr, {0, 0, W}, &Transport::validArg))
        return false;
    std::memcpy(image_ + 4 * int(index), ReplyReport + 3, 4);
    return true;
}

bool Transport::WriteScheduleWord(uint8_t index)
{
    return transact(CMD_SHD_WRITE, index, image_ + 4 * int(index), {2, 50, 0},
                    &Transport::validArgData);
}

} // namespace device
