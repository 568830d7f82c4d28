// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "device/Transport.h"

#include <cstdint>

namespace firmware {

// Where the programming run tells how far it got. It runs on the device's
// worker; the view hands what it is told to whoever shows it.
class IProgressView {
public:
    virtual ~IProgressView() = default;
    // After each page: `done` of `last` pages erased (0..223 of 223) or
    // written (0..last page of the image).
    virtual void PageDone(bool erasing, int done, int last) = 0;
};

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
bool ProgramFlash(device::Transport& link, int32_t imageLength, IProgressView& view, ProgramStop* stop = nullptr);

} // namespace firmware
