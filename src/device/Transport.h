#pragma once
#include "device/Protocol.h"
#include "platform/Hid.h"
#include "platform/Wait.h"

#include <cstdint>

namespace device {

// The KD718's feature-report transactions. Every exchange sets a 9-byte
// request on ActiveDevice and gets a 9-byte reply; each transaction retries
// and waits by its own fixed pattern, returns true when a valid reply arrived
// and writes its out-value only then. Nothing here throws or shows anything.
class Transport {
public:
    // `imageBuffer` is the shared buffer that page words and schedule words
    // are sent from and read into.
    Transport(platform::IWait& wait, uint8_t* imageBuffer);

    platform::IHidDevice* ActiveDevice = nullptr;
    uint8_t RequestReport[ReportLength] = {};
    uint8_t ReplyReport[ReportLength] = {};

    void ClearReports();
    bool SendRequest();
    bool FetchReply();

    bool ReadDeviceType(uint8_t& type);
    bool ReadFirmwareVersion(int32_t& version);
    bool ReadDeviceId(uint32_t& id);
    bool ErasePage(uint8_t page);
    bool LoadPageWord(uint8_t offset, int32_t position);
    bool WritePage(uint8_t pageArgument);
    bool CheckPage(uint8_t page);
    bool RunApplication();
    bool RunBootloader();
    bool ReadClockRegister(uint8_t reg, uint8_t& value);
    bool WriteClockRegister(uint8_t reg, uint8_t value);
    bool ReadScheduleWord(uint8_t index);
    bool WriteScheduleWord(uint8_t index);

private:
    // Waits of one transaction (milliseconds, 0 = go on at once).
    struct Pattern {
        uint32_t sendToFetch;
        uint32_t afterFailedFetch;
        uint32_t afterInvalidReply;
    };
    // Builds the request once and makes up to three attempts.
    bool transact(uint8_t command, uint8_t argument, const uint8_t* data, Pattern pattern,
                  bool (Transport::*valid)() const);
    void buildRequest(uint8_t command, uint8_t argument, const uint8_t* data);

    bool validInfo() const;
    bool validArgStatus() const;   // R1 cmd, R2 arg, R3 = 1
    bool validStatus2() const;     // R1 cmd, R2 = 1
    bool validArg() const;         // R1 cmd, R2 arg
    bool validArgValue() const;    // R1 cmd, R2 arg, R3 value sent
    bool validArgData() const;     // R1 cmd, R2 arg, R3..R6 data sent

    platform::IWait& wait_;
    uint8_t* image_;
};

} // namespace device
