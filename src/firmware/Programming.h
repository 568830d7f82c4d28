// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "device/Result.h"
#include "device/Transport.h"
#include "firmware/ImageFile.h"

#include <cstdint>
#include <functional>

namespace firmware {

// Progress of programming by stage: `done` of `last` pages erased (erasing,
// 0..223 of 223) or written (0..last page of the image). Told on the
// device's worker after each page.
using PageProgress = std::function<void(bool erasing, int done, int last)>;

// Where a programming run stopped, when it did.
struct ProgramStop {
    enum Stage { None, Erase, LoadWord, WritePage, CheckPage };
    Stage stage = None;
    int page = -1; // the page it stopped at
    int word = -1; // the word of the page (0..31) whose load failed, for LoadWord
};

// Programs the image of `imageLength` bytes (1 .. device::FlashAreaSize)
// that the link's image buffer holds: erases all 224 pages (three tries
// each), then fills, writes and checks every page of the image with up to
// five attempts per page. Returns true when every page was written and
// checked; stops at the first page that cannot be erased or programmed.
// `stop`, when given, tells where a run that returned false stopped.
bool ProgramFlash(device::Transport& link, int32_t imageLength, const PageProgress& pages, ProgramStop* stop = nullptr);

// Programs the image into a device in its bootloader with ProgramFlash; a
// failure names the page (and the word) where the run stopped.
device::Result ProgramImage(device::Transport& link, const FirmwareImage& image, const PageProgress& pages);
// The end of every programming run: a pause of 3000 ms, then the device is
// asked to start its application. After a run that completed this happens
// even when the program is closing; after an interrupted one it does not.
constexpr uint32_t PauseBeforeApplication = 3000;
device::Result StartApplicationAfterRun(device::Transport& link, bool runCompleted);

} // namespace firmware
