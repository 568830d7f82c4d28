// SPDX-License-Identifier: GPL-3.0-or-later
// The station log: the line of a record, byte for byte as kd718 --log has
// always written it; appends by two writers to one file; the last visits
// read back from the end of a long file.
#include "bench/StationLog.h"
#include "cli/StationLog.h"
#include "support/CliProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Checks the station log from the single line up to whole files. A cli::Row becomes a
// bench::StationRecord, StationLogLine turns that into one line of JSON, StationLog appends it,
// and ReadStationLog brings the last visits back, oldest first. One fixed time with milliseconds
// serves the tests, so lines can be compared byte for byte and times must survive the trip
// exactly. Lines that are no station record are passed over in reading and do not count towards
// the number asked for.
const QDateTime Time = QDateTime::fromString(QStringLiteral("2026-12-19T17:36:58.972Z"), Qt::ISODateWithMs);

// Sets the fields that each row needs; versions, step, reason and error stay unset unless a test
// fills them in, and unset ones must appear as null in the line.
cli::Row row(const QString& path, const QString& port, std::optional<uint32_t> id, bool ok)
{
    cli::Row r;
    r.path = path;
    r.port = port;
    r.id = id;
    r.ok = ok;
    return r;
}

TEST(StationLogLine, IsKd718sLineForEachKindOfRow)
{
    cli::Row flashed = row(QStringLiteral("virtual:d3/3"), QStringLiteral("d3"), 503, true);
    flashed.versionBefore = 261;
    flashed.versionAfter = 261;
    flashed.seconds = 3.1; // not logged

    // There is no port and no version after the failure, so both are logged as null.
    cli::Row failed = row(QStringLiteral("/dev/hidraw4"), QString(), 302, false);
    failed.versionBefore = 261;
    failed.step = QStringLiteral("programming page 16");
    failed.reason = QStringLiteral("no \"reply\"");
    failed.error = QStringLiteral("programming page 16:\nno reply"); // a newline never splits the line

    cli::Row differs = row(QStringLiteral("virtual:a/1"), QStringLiteral("1-1.1"), 301, true);
    // The row counts as ok, yet the differing cells turn its result from "ok" into "differs".
    differs.cells.differs = true;
    differs.step = QStringLiteral("left from a check"); // only a failure has a step
    differs.versionBefore = 261;
    differs.versionAfter = 261;

    // Without an id the line has a null there, not a 0 that could pass for a real device.
    cli::Row unidentified = row(QStringLiteral("virtual:m/1"), QStringLiteral("1-1.9"), std::nullopt, false);
    unidentified.step = QStringLiteral("reading the firmware version");
    unidentified.reason = QStringLiteral("no reply");
    unidentified.error = QStringLiteral("not identified: reading the firmware version: no reply");

    struct Case {
        const char* name;
        cli::Row row;
        QString command;
        QString sha256;
        QDateTime time;
        const char* line;
    };
    // The keys stand in alphabetical order, and an empty sha256 becomes null. The second case
    // hands in the same moment in a zone three hours ahead, 20:36:58.972, and must still log
    // 17:36:58.972Z.
    const Case cases[] = {
        {"ok", flashed, QStringLiteral("flash KD718.cbin"), QStringLiteral("9f2c"), Time,
         R"({"command":"flash KD718.cbin","error":null,"host":"bench-2","id":503,"path":"virtual:d3/3","port":"d3","reason":null,"result":"ok","sha256":"9f2c","step":null,"time":"2026-12-19T17:36:58.972Z","version_after":261,"version_before":261})"},
        {"failed, no port, local time", failed, QStringLiteral("flash fw.cbin"), QStringLiteral("9f2c"),
         Time.toTimeZone(QTimeZone(3 * 3600)),
         R"({"command":"flash fw.cbin","error":"programming page 16:\nno reply","host":"bench-2","id":302,"path":"/dev/hidraw4","port":null,"reason":"no \"reply\"","result":"failed","sha256":"9f2c","step":"programming page 16","time":"2026-12-19T17:36:58.972Z","version_after":null,"version_before":261})"},
        {"differs", differs, QStringLiteral("schedule diff site.shd"), QString(), Time,
         R"({"command":"schedule diff site.shd","error":null,"host":"bench-2","id":301,"path":"virtual:a/1","port":"1-1.1","reason":null,"result":"differs","sha256":null,"step":null,"time":"2026-12-19T17:36:58.972Z","version_after":261,"version_before":261})"},
        {"unidentified", unidentified, QStringLiteral("clock set"), QString(), Time,
         R"({"command":"clock set","error":"not identified: reading the firmware version: no reply","host":"bench-2","id":null,"path":"virtual:m/1","port":"1-1.9","reason":"no reply","result":"failed","sha256":null,"step":"reading the firmware version","time":"2026-12-19T17:36:58.972Z","version_after":null,"version_before":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host is passed in, so the expected line does not depend on the machine that runs the
        // test.
        const QByteArray line = bench::StationLogLine(cli::StationRecordOf(c.row, c.command, c.sha256), c.time,
                                                      QStringLiteral("bench-2"));
        EXPECT_EQ(line, QByteArray(c.line) + '\n');
    }
}

// Path and port follow from the id, which keeps records apart: 302 gives "virtual:a/302" and port
// "1-1.2". Step, reason and error are filled in for a failure alone, as in a real line.
bench::StationRecord record(uint32_t id, bench::LogResult result)
{
    bench::StationRecord r;
    r.command = QStringLiteral("clock set");
    r.path = QStringLiteral("virtual:a/%1").arg(id);
    r.port = QStringLiteral("1-1.%1").arg(id % 10);
    r.id = id;
    r.versionBefore = 261;
    r.versionAfter = 262;
    r.result = result;
    if (result == bench::LogResult::Failed) {
        r.step = QStringLiteral("writing the clock");
        r.reason = QStringLiteral("no reply");
        r.error = QStringLiteral("writing the clock: no reply");
    }
    return r;
}

// Compares field by field, so a mismatch names the field that was lost between writing and
// reading.
void expectSame(const bench::StationRecord& a, const bench::StationRecord& b)
{
    EXPECT_EQ(a.command, b.command);
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.port, b.port);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.versionBefore, b.versionBefore);
    EXPECT_EQ(a.versionAfter, b.versionAfter);
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.step, b.step);
    EXPECT_EQ(a.reason, b.reason);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.sha256, b.sha256);
}

// Two writers on one file, as kd718 and the window sharing a log: each line
// whole, in the order written, the earlier ones untouched.
TEST(StationLogFile, TwoWritersAppendWholeLines)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.jsonl"));
    // Valid JSON but no station record: it must stay in the file untouched and be left out of the
    // visits.
    testing_support::WriteFile(file, "{\"earlier\":true}\n");
    bench::StationLog first, second;
    // Open() and Finish() return a fault that tests as true when something went wrong, so false is
    // success.
    ASSERT_FALSE(first.Open(file));
    ASSERT_FALSE(second.Open(file));
    // The writers take turns, and Append() returns the bytes it wrote. If each wrote at a position
    // of its own instead of the file's current end, the third line would land on top of the
    // second.
    const QByteArray a = first.Append(record(301, bench::LogResult::Ok), Time);
    const QByteArray b = second.Append(record(302, bench::LogResult::Failed), Time);
    const QByteArray c = first.Append(record(303, bench::LogResult::Differs), Time);
    EXPECT_FALSE(first.Finish());
    EXPECT_FALSE(second.Finish());
    EXPECT_EQ(testing_support::ReadFile(file), "{\"earlier\":true}\n" + a + b + c);

    const std::vector<bench::StationVisit> visits = bench::ReadStationLog(file, 10);
    ASSERT_EQ(visits.size(), 3u); // the line that is no station log line is left out
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(visits[i].time, Time);
        EXPECT_EQ(visits[i].host, first.Host());
    }
    expectSame(visits[1].record, record(302, bench::LogResult::Failed));
    expectSame(visits[2].record, record(303, bench::LogResult::Differs));
}

TEST(StationLogFile, ReadsTheLastVisitsFromTheEndOfALongFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("year.jsonl"));
    QByteArray bytes;
    for (uint32_t i = 0; i < 3000; ++i) {
        bytes += bench::StationLogLine(record(i, bench::LogResult::Ok), Time.addSecs(i), QStringLiteral("b"));
        // Mixes in a line that is no JSON and an empty one after each seventh record. Seven such
        // pairs fall among the last 50 records (after 2954, 2961 and so on up to 2996), so a
        // reader that counted them would return too few visits.
        if (i % 7 == 0)
            bytes += "not json\n\n";
    }
    bytes += "{\"time\":\"2026-12-19T17:3"; // cut off by a crash
    testing_support::WriteFile(file, bytes);
    ASSERT_GT(bytes.size(), 4 * 64 * 1024); // more than the first part read
    const std::vector<bench::StationVisit> visits = bench::ReadStationLog(file, 50);
    ASSERT_EQ(visits.size(), 50u);
    // Of the ids 0 to 2999 the last 50 are 2950 to 2999, in the order of the file.
    EXPECT_EQ(visits.front().record.id, 2950u);
    EXPECT_EQ(visits.back().record.id, 2999u);
    EXPECT_EQ(visits.back().time, Time.addSecs(2999));

    // Fewer lines than asked for: all of them.
    EXPECT_EQ(bench::ReadStationLog(file, 5000).size(), 3000u);
}

TEST(StationLogFile, WhatCannotBeReadOrOpened)
{
    QTemporaryDir dir;
    EXPECT_TRUE(bench::ReadStationLog(dir.filePath(QStringLiteral("missing.jsonl")), 50).empty());
    // A FIFO nobody writes: neither the reader nor the writer waits for one.
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // encodeName() gives the path as the bytes the file system uses, which is what mkfifo()
    // expects.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_TRUE(bench::ReadStationLog(fifo, 50).empty());

    bench::StationLog log;
    // A folder cannot be opened for writing, which the system reports as EISDIR.
    const bench::LogFault fault = log.Open(dir.path());
    EXPECT_EQ(fault.error, EISDIR);
    EXPECT_FALSE(log.IsOpen());
    // Appending to a log that did not open writes nothing and returns no bytes, so a caller can go
    // on without a log.
    EXPECT_TRUE(log.Append(record(301, bench::LogResult::Ok)).isEmpty());
    EXPECT_FALSE(log.Finish()); // nothing was open

    // kd718's English for it.
    cli::StationLog cliLog;
    // The same fault as above, now worded for the command line with the path and the system's text
    // for EISDIR.
    EXPECT_EQ(cliLog.Open(dir.path(), {QStringLiteral("clock"), QStringLiteral("set")}, {}),
              QStringLiteral("the station log %1 cannot be opened: Is a directory").arg(dir.path()));
}

} // namespace
