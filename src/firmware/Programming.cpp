// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware/Programming.h"

#include <algorithm>

namespace firmware {

using device::FlashPageCount;
using device::FlashPageSize;

namespace {

constexpr int EraseTries = 3;
constexpr int CheckTries = 3;
constexpr int PageAttempts = 5;
constexpr int WordSize = 4;

enum class Attempt { Done, LoadOrWriteFailed, CheckFailed };

// One attempt at a page: its 32 words into the bootloader's page buffer, the
// write, and up to three checks. `stop` tells where it failed; its word is
// the furthest one any attempt at the page failed to load (a retry starts
// again at word 0, and a device that left fails there at once).
Attempt programPage(device::Transport& link, int page, ProgramStop& stop)
{
    const int base = page * FlashPageSize;
    if (stop.page != page)
        stop.word = -1;
    stop.page = page;
    for (int offset = 0; offset < FlashPageSize; offset += WordSize) {
        if (!link.LoadPageWord(uint8_t(offset), base + offset)) {
            stop.stage = ProgramStop::LoadWord;
            stop.word = std::max(stop.word, offset / WordSize);
            return Attempt::LoadOrWriteFailed;
        }
    }
    // The bootloader takes the page's low six bits with the write.
    if (!link.WritePage(uint8_t(page & 0x3F))) {
        stop.stage = ProgramStop::WritePage;
        return Attempt::LoadOrWriteFailed;
    }
    for (int t = 0; t < CheckTries; ++t)
        if (link.CheckPage(uint8_t(page)))
            return Attempt::Done;
    stop.stage = ProgramStop::CheckPage;
    return Attempt::CheckFailed;
}

} // namespace

bool ProgramFlash(device::Transport& link, int32_t imageLength, const PageProgress& pages, ProgramStop* stopAt)
{
    ProgramStop ignored;
    ProgramStop& stop = stopAt ? *stopAt : ignored;
    stop = {};
    if (imageLength <= 0 || imageLength > device::FlashAreaSize)
        return false;

    // The whole application area is erased, whatever the size of the image.
    for (int page = 0; page < FlashPageCount; ++page) {
        bool erased = false;
        for (int t = 0; t < EraseTries && !erased; ++t)
            erased = link.ErasePage(uint8_t(page));
        if (!erased) {
            stop = {ProgramStop::Erase, page, -1};
            return false;
        }
        if (pages)
            pages(true, page, FlashPageCount - 1);
    }

    const int lastPage = (imageLength - 1) / FlashPageSize;
    for (int page = 0; page <= lastPage; ++page) {
        for (int attempt = 1;; ++attempt) {
            const Attempt result = programPage(link, page, stop);
            if (result == Attempt::Done)
                break;
            if (attempt == PageAttempts)
                return false;
            // Only a page that failed its check is erased again; its result
            // does not matter, the next check tells.
            if (result == Attempt::CheckFailed)
                link.ErasePage(uint8_t(page));
        }
        if (pages)
            pages(false, page, lastPage);
    }
    stop = {};
    return true;
}

device::Result ProgramImage(device::Transport& link, const FirmwareImage& image, const PageProgress& pages)
{
    if (!image.Loaded())
        return device::Result::Fail(device::Step::Program, device::Cause::NoImage, QStringLiteral("programming"),
                                    QStringLiteral("no firmware image is loaded"));
    link.SetImageBuffer(image.bytes.data());
    ProgramStop stop;
    const bool ok = ProgramFlash(link, std::min<int32_t>(image.length, device::FlashAreaSize), pages, &stop);
    link.SetImageBuffer(nullptr);
    if (ok)
        return device::Result::Success();
    // Where it stopped, by page (and word): a page's retries start again at
    // its first word, so the transaction alone does not tell.
    device::Step what = device::Step::Program;
    QString step = QStringLiteral("programming");
    switch (stop.stage) {
    case ProgramStop::Erase:
        what = device::Step::ErasePage;
        step = QStringLiteral("programming, erasing page %1").arg(stop.page);
        break;
    case ProgramStop::LoadWord:
        what = device::Step::LoadPageWord;
        step = QStringLiteral("programming page %1, word %2").arg(stop.page).arg(stop.word);
        break;
    case ProgramStop::WritePage:
        what = device::Step::WritePage;
        step = QStringLiteral("programming page %1, writing it").arg(stop.page);
        break;
    case ProgramStop::CheckPage:
        what = device::Step::CheckPage;
        step = QStringLiteral("programming page %1, checking it").arg(stop.page);
        break;
    case ProgramStop::None: break;
    }
    device::Result r = device::Result::FromLink(what, step, link);
    r.failure().page = stop.page;
    r.failure().word = stop.word;
    return r;
}

device::Result StartApplicationAfterRun(device::Transport& link, bool runCompleted)
{
    if (!runCompleted && link.Wait().Stopped())
        return device::Result::Fail(device::Step::StartApplication, device::Cause::Stopped,
                                    QStringLiteral("starting the application"),
                                    QStringLiteral("stopped: the program is closing"));
    link.Wait().WaitPumping(PauseBeforeApplication);
    link.IgnoreStop(runCompleted);
    const bool ok = link.RunApplication();
    link.IgnoreStop(false);
    return ok
        ? device::Result::Success()
        : device::Result::FromLink(device::Step::StartApplication, QStringLiteral("starting the application"), link);
}

} // namespace firmware
