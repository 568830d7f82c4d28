// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The traces kept in tests/trace/fixtures: each recorded from a mocked
// hidraw KD718 through the real hidapi controller by running kd718 with
// --record (tests/hid/HidrawTraceTest.cpp; KD718_WRITE_FIXTURES=FOLDER
// writes them there anew), and replayed by tests/trace/TraceCliTest.cpp
// against the current code. The command's files are made by the same code
// for both.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <vector>

namespace fixtures {

// A three-page firmware image (bytes of every value: no text).
inline QByteArray Image()
{
    QByteArray image(300, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 37 + 11) & 0xFF);
    return image;
}

inline QByteArray Schedule()
{
    return "05/03/24 3 09:07:45 CH2 ON\r\n31/12/99 7 23:59:59 CH1 OFF\r\n**/**/** * 18:30:00 CH2 ON\r\n";
}

// Writes the files the commands name into `folder`.
inline void WriteInputs(const QString& folder)
{
    for (const auto& [name, bytes] : {std::pair {"image.cbin", Image()}, std::pair {"table.shd", Schedule()}}) {
        QFile file(QDir(folder).filePath(QLatin1String(name)));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
}

enum class Fault {
    None,
    ShortCheckReply,       // the first reply to a page check is short: the check is retried after its pause
    LeaveAtWord100,        // the device leaves at the reply to schedule word 100
    LeaveWhileProgramming, // the device (in its bootloader) leaves at a page's erase
};

struct Fixture {
    const char* file;
    QStringList arguments;
    Fault fault;
    int status;
    QByteArray out;        // stdout, exactly
    const char* errorPart; // a part of stderr
};

inline std::vector<Fixture> All()
{
    return {
        {"clock-read.jsonl", {"clock"}, Fault::None, 0, "23:59:30 31/12/2099 (6)\n", ""},
        {"clock-set.jsonl",
         {"clock", "set", "2031-12-24T18:30:05"},
         Fault::None,
         0,
         "clock set to 2031-12-24T18:30:05\n",
         ""},
        {"flash-with-retry.jsonl",
         {"--quiet", "flash", "image.cbin"},
         Fault::ShortCheckReply,
         0,
         "300 bytes programmed; /dev/hidraw0 runs version 261\n",
         ""},
        {"schedule-write-device-leaves.jsonl",
         {"--quiet", "schedule", "write", "table.shd"},
         Fault::LeaveAtWord100,
         1,
         {},
         "WriteScheduleWord(100)"},
        {"flash-device-leaves.jsonl",
         {"--quiet", "flash", "image.cbin"},
         Fault::LeaveWhileProgramming,
         1,
         {},
         "ErasePage(1) failed after 3 attempts"},
    };
}

} // namespace fixtures
