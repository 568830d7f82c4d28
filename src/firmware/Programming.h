#pragma once
#include "device/Transport.h"

#include <cstdint>

namespace firmware {

// Where the programming run shows how far it got. Between pages no window
// messages are processed, so the view must repaint itself when asked.
class IProgressView {
public:
    virtual ~IProgressView() = default;
    // Position of the progress bar, 0..100: 0 to 50 while erasing, 50 to 100
    // while writing.
    virtual void SetProgress(int position) = 0;
    // Shows the current state at once (after every erased and written page).
    virtual void Repaint() = 0;
};

// Programs the image of `imageLength` bytes (1 .. device::FlashAreaSize)
// that the link's image buffer holds: erases all 224 pages (three tries
// each), then fills, writes and checks every page of the image with up to
// five attempts per page. Returns true when every page was written and
// checked; stops at the first page that cannot be erased or programmed.
bool ProgramFlash(device::Transport& link, int32_t imageLength, IProgressView& view);

} // namespace firmware
