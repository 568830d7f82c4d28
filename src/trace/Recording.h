// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Recording: a HID controller around the program's real (or virtual) one
// that hands the program wrapped devices and writes everything that crosses
// them into a trace: arrivals and removals with path and strings, opens,
// closes, every feature report with its bytes and result, and the pauses the
// program makes between a device's transfers.
#include "hid/Hid.h"
#include "trace/TraceFile.h"

#include <atomic>
#include <map>
#include <memory>

namespace trace {

class RecordingController;

class RecordingDevice : public hid::IHidDevice {
public:
    RecordingDevice(hid::IHidDevice* inner, int number, TraceWriter& writer)
        : inner_(inner), number_(number), writer_(writer)
    {
    }
    QString VendorName() const override { return inner_->VendorName(); }
    QString ProductName() const override { return inner_->ProductName(); }
    QString Path() const override { return inner_->Path(); }
    hid::UsbPlace Usb() const override { return inner_->Usb(); }
    bool IsOpen() const override { return inner_->IsOpen(); }
    int OpenError() const override { return inner_->OpenError(); }
    bool OpenFile() override;
    void CloseFile() override;
    bool SetFeature(const uint8_t* report, size_t length) override;
    bool GetFeature(uint8_t* report, size_t length) override;
    void NotePause(uint32_t ms) override;

    hid::IHidDevice* Inner() const { return inner_; }
    int Number() const { return number_; }

private:
    hid::IHidDevice* inner_;
    const int number_;
    TraceWriter& writer_;
};

class RecordingController : public hid::HidController {
    Q_OBJECT
public:
    RecordingController(std::unique_ptr<hid::HidController> inner, std::unique_ptr<TraceWriter> writer);
    ~RecordingController() override;
    void Start() override;
    hid::HidController& Inner() { return *inner_; }
    // Ends the trace; an error text when it could not be written completely.
    QString Finish() { return writer_->Finish(); }

private:
    RecordingDevice* wrap(hid::IHidDevice* device);

    std::unique_ptr<TraceWriter> writer_; // outlives the devices that write into it
    std::unique_ptr<hid::HidController> inner_;
    std::map<hid::IHidDevice*, RecordingDevice*> wrapped_;
};

} // namespace trace
