// SPDX-License-Identifier: GPL-3.0-or-later
// Traces with kd718 as a real process: the kept traces of a mocked KD718
// replayed against the current code, a difference from them named by its
// event, a flash recorded on the virtual KD718 and replayed to the same
// result, and the files --record and the replay refuse.
#include "BuildSettings.h"
#include "support/CliProcess.h"
#include "trace/Fixtures.h"
#include "trace/TraceFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Outcome = testing_support::ProcessOutcome;
using testing_support::ReadFile;
using testing_support::WriteFile;

QString FixtureFile(const char* name)
{
    return QDir(qEnvironmentVariable("KD718_SOURCE_DIR"))
        .filePath(QStringLiteral("tests/trace/fixtures/") + QLatin1String(name));
}

class TraceCli : public ::testing::Test {
protected:
    TraceCli()
    {
        testing_support::MakeRuntimeFolder(dir.path());
        fixtures::WriteInputs(dir.path());
    }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    Outcome Run(const QString& simulator, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(testing_support::ProgramEnvironment(simulator, path(QStringLiteral("run"))));
        process.setWorkingDirectory(dir.path());
        testing_support::StartCli(process, arguments);
        return testing_support::FinishProcess(process, arguments, 120000);
    }

    QTemporaryDir dir;
};

TEST_F(TraceCli, KeptTracesReplayAgainstTheCurrentCode)
{
    for (const fixtures::Fixture& f : fixtures::All()) {
        SCOPED_TRACE(f.file);
        const Outcome o = Run(QStringLiteral("replay-fast:") + FixtureFile(f.file), f.arguments);
        EXPECT_FALSE(o.err.contains("Replay")) << o.err.toStdString();
        EXPECT_EQ(o.status, f.status) << o.err.toStdString();
        EXPECT_EQ(o.out, f.out);
        EXPECT_TRUE(o.err.contains(f.errorPart)) << o.err.toStdString();
    }
    // As recorded: the device's answers and its restarts take their time.
    const fixtures::Fixture clock = fixtures::All()[0];
    const Outcome o = Run(QStringLiteral("replay:") + FixtureFile(clock.file), clock.arguments);
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_EQ(o.out, clock.out);
}

// A trace changed where the program would change: the replay fails and names
// the first event that differs.
TEST_F(TraceCli, ChangedTraceFailsAtTheFirstDifference)
{
    struct Row {
        const char* name;
        int fixture;      // in fixtures::All()
        const char* find; // the first line holding this
        std::function<QByteArray(QByteArray)> change;
        int offset;       // the difference: that line's event, or the next
        const char* came; // what the program did there
    };
    const std::vector<Row> rows = {
        {"a request byte (another clock register)", 0, R"("data":"00d00300)",
         [](QByteArray l) { return l.replace("\"data\":\"00d003", "\"data\":\"00d004"); }, 0, "came set 00 d0 03"},
        {"the pause before the clock is read", 0, R"("pause")",
         [](QByteArray l) { return l.replace("\"ms\":200", "\"ms\":150"); }, 0, "came pause of 200 ms"},
        {"the retry's pause after a short reply", 2, R"("ms":10)",
         [](QByteArray l) { return l.replace("\"ms\":10", "\"ms\":20"); }, 0, "came pause of 10 ms"},
        {"a retry the program does not make", 2, R"("ok":false)", [](QByteArray l) { return l + "\n" + l; }, 1,
         "came pause of 10 ms"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fixtures::Fixture f = fixtures::All()[size_t(row.fixture)];
        QList<QByteArray> lines = ReadFile(FixtureFile(f.file)).split('\n');
        qsizetype at = 0;
        while (at < lines.size() && !lines[at].contains(row.find))
            ++at;
        ASSERT_LT(at, lines.size());
        lines[at] = row.change(lines[at]);
        const QString changed = path(QStringLiteral("changed.jsonl"));
        WriteFile(changed, lines.join('\n'));
        const Outcome o = Run(QStringLiteral("replay-fast:") + changed, f.arguments);
        EXPECT_NE(o.status, 0);
        // Events are numbered from the line after the header.
        const QString where
            = QStringLiteral("event %1 (line %2 of the trace)").arg(at + row.offset).arg(at + row.offset + 1);
        EXPECT_TRUE(o.err.contains(where.toUtf8())) << where.toStdString() << "\n" << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(row.came)) << o.err.toStdString();
    }
}

// A replay that ends before the trace does fails the command after its
// outcome was known: the one JSON document says so, with the exit status.
TEST_F(TraceCli, JsonStatusIsTheExitStatus)
{
    const fixtures::Fixture f = fixtures::All()[0];
    QByteArray trace = ReadFile(FixtureFile(f.file));
    const QList<QByteArray> lines = trace.trimmed().split('\n');
    trace = trace.trimmed() + '\n' + lines[lines.size() - 2] + '\n' + lines.last() + '\n'; // a request more
    const QString longer = path(QStringLiteral("longer.jsonl"));
    WriteFile(longer, trace);
    const Outcome o
        = Run(QStringLiteral("replay-fast:") + longer, QStringList {QStringLiteral("--json")} + f.arguments);
    EXPECT_EQ(o.status, 1) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("the program ended before")) << o.err.toStdString();
    EXPECT_EQ(o.out.count('\n'), 1) << "one document: " << o.out.toStdString();
    const QJsonObject document = QJsonDocument::fromJson(o.out).object();
    EXPECT_EQ(document["status"].toInt(), 1) << o.out.toStdString();
    EXPECT_EQ(document["result"].toString(), QStringLiteral("failed"));
}

TEST_F(TraceCli, FlashRecordedOnTheVirtualDeviceReplaysToTheSameResult)
{
    WriteFile(path(QStringLiteral("state.json")), R"({"mode": "app", "switch_ms": 20, "clock_running": false})");
    const QString state = path(QStringLiteral("state.json"));
    const QString traceFile = path(QStringLiteral("my trace.jsonl.gz"));
    const QStringList flash = {QStringLiteral("--json"), QStringLiteral("flash"), QStringLiteral("image.cbin")};
    const Outcome recorded = Run(state, QStringList {QStringLiteral("--record"), traceFile} + flash);
    ASSERT_EQ(recorded.status, 0) << recorded.err.toStdString();

    // Compressed, and nothing in it but what crossed the HID layer.
    const QByteArray raw = ReadFile(traceFile);
    ASSERT_TRUE(raw.startsWith("\x1f\x8b")) << "gzip";
    const trace::TraceContents contents = trace::ReadTrace(traceFile);
    ASSERT_TRUE(contents.error.isEmpty()) << contents.error.toStdString();
    EXPECT_EQ(contents.program, QStringLiteral("kd718"));
    EXPECT_EQ(contents.version, KD718_PROGRAM_VERSION);
    QByteArray text;
    for (const trace::Event& e : contents.events)
        text += trace::FormatEvent(e) + '\n';
    for (const QByteArray& name :
         {dir.path().toUtf8(), QByteArray("image.cbin"), QByteArray("state"), QByteArray("my trace")})
        EXPECT_FALSE(text.contains(name)) << name.toStdString();
    EXPECT_TRUE(text.contains(R"("path":"virtual:kd718/2","vendor":)")) << "the bootloader's arrival";

    auto result = [](const QByteArray& out) {
        QJsonObject o = QJsonDocument::fromJson(out).object();
        o.remove(QStringLiteral("seconds"));
        return o;
    };
    for (const char* timing : {"replay-fast:", "replay:"}) {
        SCOPED_TRACE(timing);
        const Outcome replayed = Run(QLatin1String(timing) + traceFile, flash);
        EXPECT_EQ(replayed.status, 0) << replayed.err.toStdString();
        EXPECT_EQ(result(replayed.out), result(recorded.out)) << replayed.out.toStdString();
        EXPECT_FALSE(replayed.err.contains("Replay")) << replayed.err.toStdString();
    }

    // Another image is another program: the first page word that differs.
    QByteArray image = fixtures::Image();
    image[8] = char(image[8] ^ 0xFF);
    WriteFile(path(QStringLiteral("image.cbin")), image);
    const Outcome other = Run(QStringLiteral("replay-fast:") + traceFile, flash);
    EXPECT_EQ(other.status, 1);
    EXPECT_TRUE(other.err.contains("expected set 00 b0 08")) << other.err.toStdString();
}

// The window records with KD718_RECORD, and runs on a replay of its trace
// (recorded again, to see what the replay answered).
TEST_F(TraceCli, WindowRecordsAndReplays)
{
    WriteFile(path(QStringLiteral("state.json")), R"({"mode": "app", "clock_running": false})");
    auto runWindow = [&](const QString& simulator, const QString& record) {
        QProcess window;
        QProcessEnvironment env = testing_support::ProgramEnvironment(simulator, path(QStringLiteral("run")));
        env.insert(QStringLiteral("KD718_RECORD"), record);
        window.setProcessEnvironment(env);
        window.setWorkingDirectory(dir.path());
        window.start(qEnvironmentVariable("KD718_EXE"), {});
        EXPECT_TRUE(window.waitForStarted());
        // Identified: three info exchanges.
        bool identified = false;
        for (int i = 0; i < 600 && !identified; ++i) {
            identified = ReadFile(record).count("\"get\":1") >= 3;
            if (!identified)
                window.waitForFinished(50);
        }
        EXPECT_TRUE(identified) << ReadFile(record).toStdString();
        window.terminate(); // closes the window as the user would
        if (!window.waitForFinished(30000))
            window.kill();
        return window.readAllStandardError();
    };
    const QString first = path(QStringLiteral("window.jsonl"));
    runWindow(path(QStringLiteral("state.json")), first);
    const trace::TraceContents contents = trace::ReadTrace(first);
    ASSERT_TRUE(contents.error.isEmpty()) << contents.error.toStdString();
    EXPECT_EQ(contents.program, QStringLiteral("KD718.exe"));
    EXPECT_EQ(contents.version, KD718_PROGRAM_VERSION);
    ASSERT_GE(contents.events.size(), 8u);
    EXPECT_EQ(contents.events[0].kind, trace::Event::Arrive);
    EXPECT_EQ(contents.events[0].path, QStringLiteral("virtual:kd718/1"));

    const QString second = path(QStringLiteral("replayed.jsonl"));
    const QByteArray err = runWindow(QStringLiteral("replay-fast:") + first, second);
    EXPECT_FALSE(err.contains("Replay")) << err.toStdString();
    // The same calls, answered the same (closes at the end may differ).
    auto calls = [](const QString& file) {
        QStringList out;
        for (const trace::Event& e : trace::ReadTrace(file).events)
            if (e.kind != trace::Event::Close)
                out << trace::Describe(e)
                        + (e.kind == trace::Event::Get ? QString::fromLatin1(e.data.toHex()) : QString());
        return out;
    };
    EXPECT_EQ(calls(second), calls(first));
}

TEST_F(TraceCli, FilesThatAreRefused)
{
    // A file that is not a trace is never written over.
    const Outcome o = Run(path(QStringLiteral("state.json")),
                          {QStringLiteral("--record"), QStringLiteral("image.cbin"), QStringLiteral("info")});
    EXPECT_EQ(o.status, 4);
    EXPECT_TRUE(o.err.contains("The trace image.cbin is not written: that file exists and is not a trace"))
        << o.err.toStdString();
    EXPECT_EQ(ReadFile(path(QStringLiteral("image.cbin"))), fixtures::Image());

    struct Row {
        QString simulator;
        const char* error;
    };
    WriteFile(path(QStringLiteral("bad.jsonl")), "{\"kd718_trace\":1}\n{\"set\":1,\"t\":0,\"data\":\"00\"}\n");
    const std::vector<Row> rows = {
        {QStringLiteral("replay:") + path(QStringLiteral("bad.jsonl")), ", line 2: device 1 has not arrived"},
        {QStringLiteral("replay-fast:") + path(QStringLiteral("image.cbin")), ", line 1: not JSON"},
        {QStringLiteral("replay:") + path(QStringLiteral("missing.jsonl")),
         "cannot be read: No such file or directory"},
        {QStringLiteral("replay:"), "KD718_SIMULATOR=replay: needs a trace file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.simulator.toStdString());
        const Outcome r = Run(row.simulator, {QStringLiteral("info")});
        EXPECT_EQ(r.status, 4);
        EXPECT_TRUE(r.err.contains(row.error)) << r.err.toStdString();
    }
}

// gzip of `text`, flushed as a recording flushes, optionally without its end.
QByteArray Compressed(const QByteArray& text, bool finish)
{
    z_stream z {};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(text.size()))) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.constData()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// What --record writes into: a new file or a trace; a FIFO (standing in for
// a device node: no reader, so an open that blocks would hang), a socket,
// a link to a FIFO, the trace being replayed (by any name) and a trace
// another program holds are refused at once and left as they are.
TEST_F(TraceCli, RecordingTargetsThatAreRefused)
{
    const QString state = path(QStringLiteral("state.json"));
    WriteFile(state, R"({"mode": "app", "clock_running": false})");
    auto name = [this](const char* n) { return QFile::encodeName(path(QLatin1String(n))); };
    ASSERT_EQ(::mkfifo(name("fifo").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path(QStringLiteral("fifo")), path(QStringLiteral("to-fifo"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere.jsonl")), path(QStringLiteral("to-nothing"))));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, name("socket").constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const QByteArray replayed = ReadFile(FixtureFile("clock-read.jsonl"));
    WriteFile(path(QStringLiteral("replayed.jsonl")), replayed);
    ASSERT_TRUE(QFile::link(path(QStringLiteral("replayed.jsonl")), path(QStringLiteral("to-replayed.jsonl"))));
    WriteFile(path(QStringLiteral("held.jsonl")), replayed);
    const int held = ::open(name("held.jsonl").constData(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const QString replay = QStringLiteral("replay-fast:") + path(QStringLiteral("replayed.jsonl"));
    struct Row {
        const char* target;
        QString simulator;
        int status;
        const char* error;
    } rows[] = {
        {"fifo", state, 4, "it is a FIFO"},
        {"to-fifo", state, 4, "it is a FIFO"},
        {"socket", state, 4, "it is a socket"},
        {"to-nothing", state, 4, "it is a symbolic link to nothing"},
        {"replayed.jsonl", replay, 4, "it is the trace being replayed"},
        {"to-replayed.jsonl", replay, 4, "it is the trace being replayed"},
        {"held.jsonl", state, 4, "another program is recording into it now"},
        {"new.jsonl", replay, 0, ""},
        {"new.jsonl", state, 0, ""}, // a trace: replaced
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        const Outcome o
            = Run(row.simulator, {QStringLiteral("--record"), QLatin1String(row.target), QStringLiteral("clock")});
        EXPECT_EQ(o.status, row.status) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(row.error)) << o.err.toStdString();
    }
    ::close(held);
    ::close(socket);
    EXPECT_EQ(ReadFile(path(QStringLiteral("replayed.jsonl"))), replayed);
    EXPECT_EQ(ReadFile(path(QStringLiteral("held.jsonl"))), replayed);
    struct stat info { };
    ASSERT_EQ(::stat(name("fifo").constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(trace::ReadTrace(path(QStringLiteral("new.jsonl"))).program, QStringLiteral("kd718"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("elsewhere.jsonl")))) << "nothing made where a link points";
}

// Traces that cannot be what a program recorded are refused by what they
// are, quickly and in little memory: a FIFO (which would wait for a writer),
// a file or a compressed stream of more text than a trace holds, times that
// no run takes. A trace whose end was cut off (the program that wrote it was
// killed) replays up to there with a warning.
TEST_F(TraceCli, HostileTraces)
{
    const QByteArray clock = ReadFile(FixtureFile("clock-read.jsonl"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo.jsonl"))).constData(), 0600), 0);
    {
        QFile big(path(QStringLiteral("big.jsonl")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(trace::MaxTraceBytes + 1)); // sparse: no disk taken
    }
    {
        // A little over the bound of text in newlines, compressed to a few hundred kB.
        z_stream z {};
        deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
        const QByteArray lines(1 << 20, '\n');
        QByteArray out;
        char buffer[1 << 16];
        for (int i = 0; i <= int(trace::MaxTraceBytes >> 20); ++i) {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(lines.constData()));
            z.avail_in = uInt(lines.size());
            do {
                z.next_out = reinterpret_cast<Bytef*>(buffer);
                z.avail_out = sizeof buffer;
                deflate(&z, i == int(trace::MaxTraceBytes >> 20) ? Z_FINISH : Z_NO_FLUSH);
                out.append(buffer, int(sizeof buffer - z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        WriteFile(path(QStringLiteral("newlines.jsonl.gz")), out);
    }
    const QByteArray header = clock.left(clock.indexOf('\n') + 1);
    const QByteArray arrive = R"({"arrive":1,"t":0,"path":"p","vendor":"v","product":"KD718"})"
                              "\n";
    WriteFile(path(QStringLiteral("late.jsonl")),
              header + arrive
                  + R"({"open":1,"t":1000000000000000,"us":1})"
                    "\n");
    WriteFile(path(QStringLiteral("slow.jsonl")),
              header + arrive
                  + R"({"open":1,"t":0,"us":1000000000000000})"
                    "\n");
    WriteFile(path(QStringLiteral("format.jsonl")),
              R"({"kd718_trace":"1"})"
              "\n");
    WriteFile(path(QStringLiteral("cut.jsonl")), clock + R"({"close":1,"t":12)");
    WriteFile(path(QStringLiteral("cut.jsonl.gz")), Compressed(clock, false));
    const fixtures::Fixture read = fixtures::All()[0];
    struct Row {
        const char* file;
        int status;
        const char* error;
    } rows[] = {
        {"fifo.jsonl", 4, "cannot be read: it is a FIFO, not a regular file"},
        {"big.jsonl", 4, "a trace is at most 67108864 bytes"},
        {"newlines.jsonl.gz", 4, "holds more than 67108864 bytes of text"},
        {"late.jsonl", 4, "line 3: \"t\" must be a whole number of microseconds up to 86400000000 (a day)"},
        {"slow.jsonl", 4, "line 3: \"us\" must be a whole number of microseconds up to 60000000 (a minute)"},
        {"format.jsonl", 4,
         "line 1: \"kd718_trace\" must be the format's number (this program reads format 1), not \"1\""},
        {"cut.jsonl", 0,
         "ends in a line cut short (line 25, the program that wrote it was probably killed); it is "
         "replayed up to line 24"},
        {"cut.jsonl.gz", 0, "The compressed trace"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const Outcome o = Run(QStringLiteral("replay-fast:") + path(QLatin1String(row.file)), read.arguments);
        EXPECT_EQ(o.status, row.status) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(row.error)) << o.err.toStdString();
        if (row.status == 0) {
            EXPECT_EQ(o.out, read.out);
        }
    }
}

// A replayed call that waits out a long recorded time does not hold the
// program up once it is told to end: Ctrl+C ends it at once.
TEST_F(TraceCli, InterruptDuringALongRecordedCall)
{
    QByteArray text = ReadFile(FixtureFile("clock-read.jsonl"));
    text.replace(R"({"set":1,"t":2112,"us":1787,)", R"({"set":1,"t":0,"us":59000000,)");
    WriteFile(path(QStringLiteral("slow.jsonl")), text);
    QProcess process;
    process.setProcessEnvironment(testing_support::ProgramEnvironment(
        QStringLiteral("replay:") + path(QStringLiteral("slow.jsonl")), path(QStringLiteral("run"))));
    process.setWorkingDirectory(dir.path());
    testing_support::StartCli(process, {QStringLiteral("--json"), QStringLiteral("clock")});
    // In the first transfer's wait once the marker is held (the marker file is made).
    for (int i = 0; i < 200 && !QFile::exists(path(QStringLiteral("run/KD718_some_big_big_unique_atom_name"))); ++i)
        process.waitForFinished(25);
    process.waitForFinished(300);
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(10000)) << "ended well before the recorded 59 s";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(process.readAllStandardOutput())["status"].toInt(), 1);
}

// A device unplugged in the middle of programming: the replay of its trace
// ends as the recorded run did, with the same reason (the device seen gone
// at the same call).
TEST_F(TraceCli, UnpluggedWhileProgrammingReplaysAsRecorded)
{
    const QString state = path(QStringLiteral("state.json"));
    WriteFile(state, R"({"mode": "boot", "switch_ms": 20, "remove_after_sends": 40})");
    const QString traceFile = path(QStringLiteral("unplugged.jsonl"));
    const QStringList flash {QStringLiteral("--quiet"), QStringLiteral("flash"), QStringLiteral("image.cbin")};
    const Outcome recorded = Run(state, QStringList {QStringLiteral("--record"), traceFile} + flash);
    ASSERT_EQ(recorded.status, 1) << recorded.err.toStdString();
    ASSERT_TRUE(recorded.err.contains("it was unplugged")) << recorded.err.toStdString();
    // The rule is the same at any timing: the fast replay shows it.
    const Outcome replayed = Run(QStringLiteral("replay-fast:") + traceFile, flash);
    EXPECT_EQ(replayed.status, recorded.status);
    EXPECT_EQ(replayed.err, recorded.err);
}

} // namespace
