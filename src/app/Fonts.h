// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <thread>

namespace app {

// Reads the system's font configuration (fontconfig: some fifty XML files and
// the font caches, several milliseconds) on a thread of its own, while the
// program loads Qt's display plugin and connects to the display. Qt reads the
// same configuration when the window lays out its first text, and then finds
// it read. Wait() before the first text; the destructor waits too.
class FontConfigurationReader {
public:
    FontConfigurationReader();
    ~FontConfigurationReader();
    FontConfigurationReader(const FontConfigurationReader&) = delete;
    FontConfigurationReader& operator=(const FontConfigurationReader&) = delete;
    void Wait();

private:
    std::thread thread_;
};

} // namespace app
