// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "device/Protocol.h"
#include "hid/Hid.h"
#include "os/Wait.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace device {

// The KD718's feature-report transactions. Every exchange sets a 9-byte
// request on ActiveDevice and gets a 9-byte reply; each transaction retries
// and waits by its own fixed pattern, returns true when a valid reply arrived
// and writes its out-value only then. Nothing here throws or shows anything.
class Transport {
public:
    // `schedule` is the 960-byte table that schedule words are read into and
    // written from; `image` the firmware image that page words are sent from
    // (the schedule buffer when not given).
    explicit Transport(os::IWait& wait, uint8_t* schedule = nullptr, const uint8_t* image = nullptr);
    void SetScheduleBuffer(uint8_t* schedule) { schedule_ = schedule; }
    void SetImageBuffer(const uint8_t* image) { image_ = image; }
    os::IWait& Wait() { return wait_; }

    // Why the last failed transaction failed.
    struct Error {
        enum Kind {
            None,
            NotSent,      // the request could not be sent to an open device
            DeviceGone,   // the device is not open (unplugged)
            NoReply,      // no reply could be fetched
            InvalidReply, // a reply came that does not answer the request (`reply`)
            Stopped,      // not started: the program is closing
        };
        QString transaction; // e.g. "WriteScheduleWord"
        int argument = 0;    // its argument byte (register, word, page)
        int attempts = 0;    // exchanges tried
        QString reason;      // what went wrong in the last attempt, in English
        Kind kind = None;
        QByteArray reply; // the invalid reply's eight bytes after the report ID
    };
    const Error& LastError() const { return error_; }
    // Lets transactions start although a stop was requested (the closing
    // command after a completed programming run).
    void IgnoreStop(bool ignore) { ignoreStop_ = ignore; }

    hid::IHidDevice* ActiveDevice = nullptr;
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
    bool transact(const char* name, uint8_t command, uint8_t argument, const uint8_t* data, Pattern pattern,
                  bool (Transport::*valid)() const);
    bool mayStart(const char* name, uint8_t argument);
    void fail(const char* name, uint8_t argument, int attempts, Error::Kind kind, const QString& reason);
    void buildRequest(uint8_t command, uint8_t argument, const uint8_t* data);

    bool validInfo() const;
    bool validArgStatus() const; // R1 cmd, R2 arg, R3 = 1
    bool validStatus2() const;   // R1 cmd, R2 = 1
    bool validArg() const;       // R1 cmd, R2 arg
    bool validArgValue() const;  // R1 cmd, R2 arg, R3 value sent
    bool validArgData() const;   // R1 cmd, R2 arg, R3..R6 data sent

    os::IWait& wait_;
    uint8_t* schedule_;
    const uint8_t* image_;
    Error error_;
    bool ignoreStop_ = false;
};

} // namespace device
