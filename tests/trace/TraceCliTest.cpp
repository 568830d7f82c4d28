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

#include <functional>

namespace {

using Outcome = testing_support::ProcessOutcome;
using testing_support::ReadFile;
using testing_support::WriteFile;

QString FixtureFile(const char* name)
{
    return QDir(qEnvironmentVariable("KD718_SOURCE_DIR")).filePath(QStringLiteral("tests/trace/fixtures/") + QLatin1String(name));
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
        int fixture;             // in fixtures::All()
        const char* find;        // the first line holding this
        std::function<QByteArray(QByteArray)> change;
        int offset;              // the difference: that line's event, or the next
        const char* came;        // what the program did there
    };
    const std::vector<Row> rows = {
        {"a request byte (another clock register)", 0, R"("data":"00d00300)",
         [](QByteArray l) { return l.replace("\"data\":\"00d003", "\"data\":\"00d004"); }, 0, "came set 00 d0 03"},
        {"the pause before the clock is read", 0, R"("pause")",
         [](QByteArray l) { return l.replace("\"ms\":200", "\"ms\":150"); }, 0, "came pause of 200 ms"},
        {"the retry's pause after a short reply", 2, R"("ms":10)",
         [](QByteArray l) { return l.replace("\"ms\":10", "\"ms\":20"); }, 0, "came pause of 10 ms"},
        {"a retry the program does not make", 2, R"("ok":false)",
         [](QByteArray l) { return l + "\n" + l; }, 1, "came pause of 10 ms"},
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
        const QString where =
            QStringLiteral("event %1 (line %2 of the trace)").arg(at + row.offset).arg(at + row.offset + 1);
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
    const Outcome o = Run(QStringLiteral("replay-fast:") + longer, QStringList{QStringLiteral("--json")} + f.arguments);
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
    const Outcome recorded = Run(state, QStringList{QStringLiteral("--record"), traceFile} + flash);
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
    for (const QByteArray& name : {dir.path().toUtf8(), QByteArray("image.cbin"), QByteArray("state"), QByteArray("my trace")})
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
                out << trace::Describe(e) + (e.kind == trace::Event::Get ? QString::fromLatin1(e.data.toHex()) : QString());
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
        {QStringLiteral("replay:") + path(QStringLiteral("missing.jsonl")), "cannot be read: No such file or directory"},
        {QStringLiteral("replay:"), "KD718_SIMULATOR=replay: needs a trace file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.simulator.toStdString());
        const Outcome r = Run(row.simulator, {QStringLiteral("info")});
        EXPECT_EQ(r.status, 4);
        EXPECT_TRUE(r.err.contains(row.error)) << r.err.toStdString();
    }
}

} // namespace
