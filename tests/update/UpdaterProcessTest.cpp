// SPDX-License-Identifier: GPL-3.0-or-later
// The updater ("UPDATE") and the new program as real processes, in a folder
// whose name has blanks; the signing tool as its users run it; and the
// updater's steps in process.
#include "UpdateWindowSupport.h"
#include "update/Crc32.h"
#include "update/ProgramFileCheck.h"
#include "update/SignedProgram.h"
#include "update/Updater.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace update_test;

constexpr int HardTimeoutMs = 60000;
const auto OldMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
    | QFileDevice::ExeGroup;

// The environment of a program run under strace. LeakSanitizer cannot run
// under ptrace (it stops the threads with ptrace itself), so it is off for
// these runs only; the same steps run without strace in the other tests
// here, with it on.
QProcessEnvironment underStrace()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The system calls of a step in an strace log, after its mark (getppid),
// each with its count among the calls of its name from the program's start:
// what `inject=NAME:when=N` needs to stop the step at that call.
std::vector<std::pair<QString, int>> callsOfTheStep(const QString& trace)
{
    std::vector<std::pair<QString, int>> calls;
    std::map<QString, int> counts;
    bool inStep = false;
    for (const QByteArray& line : readFile(trace).split('\n')) {
        const qsizetype paren = line.indexOf('(');
        if (paren <= 0 || !QChar(line[0]).isLower())
            continue; // signals, exit lines
        const QString name = QString::fromLatin1(line.left(paren));
        const int n = ++counts[name];
        if (inStep)
            calls.push_back({name, n});
        inStep = inStep || name == "getppid";
    }
    return calls;
}

void writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    QFile::setPermissions(path, mode);
}

QFileDevice::Permissions modeOf(const QString& path)
{
    return QFile::permissions(path) & 0x7077;
}

class UpdaterProcess : public ::testing::Test {
protected:
    UpdaterProcess()
    {
        QDir(base.path()).mkdir(QStringLiteral("program folder"));
        QDir(base.path()).mkdir(QStringLiteral("run"));
        QFile::setPermissions(base.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString inFolder(const QString& name) const { return base.filePath(QStringLiteral("program folder/") + name); }

    // Starts `updater`, saved as KD718_V3.exe, with "UPDATE"; false if it did
    // not end by itself.
    bool runUpdater(const QString& updater)
    {
        EXPECT_TRUE(QFile::copy(updater, inFolder("KD718_V3.exe")));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), base.filePath("run"));
        env.remove(QStringLiteral("KD718_SIMULATOR"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(base.path());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(inFolder("KD718_V3.exe"), {QStringLiteral("UPDATE")});
        if (!process.waitForStarted(10000))
            return false;
        if (!process.waitForFinished(HardTimeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
            return false;
        }
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // The mark of the started program; it is started detached, so it may come
    // a little after the updater has ended.
    QString waitForMark()
    {
        QElapsedTimer clock;
        clock.start();
        while (!QFile::exists(inFolder("started.mark")) && clock.elapsed() < HardTimeoutMs)
            QThread::msleep(50);
        QThread::msleep(100); // let it finish writing
        return QString::fromLocal8Bit(readFile(inFolder("started.mark")));
    }

    QTemporaryDir base {QDir::tempPath() + QStringLiteral("/kd718 update XXXXXX")};
    QByteArray markProgram = readFile(QStringLiteral(MARK_PROGRAM));
};

TEST_F(UpdaterProcess, PutsTheSignedDownloadInPlaceAndStartsIt)
{
    ASSERT_FALSE(markProgram.isEmpty());
    const signer::Key key = signer::LoadPrivateKey(TESTKEY_PEM);
    const QByteArray download = Signed(key, markProgram);
    writeFile(inFolder("KD718.exe"), "the old program", OldMode);
    writeFile(inFolder("version"), download, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    ASSERT_TRUE(runUpdater(QStringLiteral(TESTKEY_PROGRAM)));
    EXPECT_EQ(waitForMark(), inFolder("KD718.exe") + "\n") << "started by its path, without arguments";
    EXPECT_EQ(readFile(inFolder("KD718.exe")), download);
    EXPECT_EQ(modeOf(inFolder("KD718.exe")), OldMode) << "the permissions of the program it replaced";
    EXPECT_FALSE(QFile::exists(inFolder("version")));
    EXPECT_TRUE(QFile::exists(inFolder("KD718_V3.exe")));
}

// The window's version check, as the program makes it ten seconds after its
// start: the request runs in a child process, so neither libcurl nor its TLS
// library is ever loaded into the window.
TEST_F(UpdaterProcess, WindowChecksInAChildProcessOfItsOwn)
{
    UpdateServer server;
    ASSERT_TRUE(server.Running());
    server.Put(QStringLiteral("version"), Document({"KD718", "1", "00000000", "an older version"}));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESTKEY_PROGRAM), inFolder("KD718.exe")));
    QDir(base.path()).mkdir(QStringLiteral("devices")); // no virtual device, no real one asked
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), base.filePath("run"));
    env.insert(QStringLiteral("KD718_SIMULATOR"), base.filePath("devices"));
    env.insert(QStringLiteral("KD718_TEST_UPDATE_SERVER"), server.Url());
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kd718.update.info=true"));
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    window.setProcessEnvironment(env);
    window.start(inFolder("KD718.exe"), QStringList());
    ASSERT_TRUE(window.waitForStarted(10000));
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    const auto checked = [&] {
        return said.contains("announced") || said.contains("check failed") || said.contains("no version document");
    };
    while (!checked() && window.state() == QProcess::Running && clock.elapsed() < 3 * HardTimeoutMs) {
        window.waitForReadyRead(500);
        said += window.readAllStandardError();
    }
    const QByteArray maps = readFile(QStringLiteral("/proc/%1/maps").arg(window.processId()));
    window.terminate();
    EXPECT_TRUE(window.waitForFinished(HardTimeoutMs));
    said += window.readAllStandardError();

    EXPECT_TRUE(said.contains("version check: version 1 announced, this is version")) << said.toStdString();
    EXPECT_TRUE(server.RequestLog().startsWith("GET /KD718/version HTTP/1.0\n")) << server.RequestLog().toStdString();
    ASSERT_FALSE(maps.isEmpty());
    EXPECT_FALSE(maps.contains("/libcurl")) << "libcurl in the window";
    EXPECT_FALSE(maps.contains("/libssl")) << "OpenSSL in the window";
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(QFile::exists(inFolder("version"))) << "the document is not kept";
}

// The built program trusts only the build's key: a download signed with any
// other key is never put in place; the program file stays and is started.
TEST_F(UpdaterProcess, BuiltProgramRefusesADownloadSignedWithAnotherKey)
{
    ASSERT_FALSE(markProgram.isEmpty());
    const QString exe = qEnvironmentVariable("KD718_EXE");
    ASSERT_FALSE(exe.isEmpty()) << "KD718_EXE names the built program";
    const signer::Key stranger = signer::GenerateKey();
    writeFile(inFolder("KD718.exe"), markProgram, OldMode);
    writeFile(inFolder("version"), Signed(stranger, "#!/bin/sh\ntouch pwned\n"),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    ASSERT_TRUE(runUpdater(exe));
    EXPECT_EQ(waitForMark(), inFolder("KD718.exe") + "\n");
    EXPECT_EQ(readFile(inFolder("KD718.exe")), markProgram);
    EXPECT_FALSE(QFile::exists(inFolder("version")));
    EXPECT_FALSE(QFile::exists(inFolder("pwned")));
}

// The replacement stopped (SIGKILL, by strace) at each of the system calls
// it makes: whatever is left, KD718.exe is the old program or the new one,
// whole, executable and starting.
TEST_F(UpdaterProcess, KilledAtEachSystemCallLeavesAProgramThatStarts)
{
    ASSERT_FALSE(markProgram.isEmpty());
    ASSERT_TRUE(QFile::exists(QStringLiteral(STRACE))) << "strace is needed (scripts/install-deps.sh)";
    const signer::Key key = signer::LoadPrivateKey(TESTKEY_PEM);
    const QByteArray oldProgram = markProgram + "old";
    const QByteArray newProgram = Signed(key, markProgram);
    const QString folder = inFolder(QString());
    const auto prepare = [&] {
        QFile::remove(inFolder("started.mark"));
        writeFile(inFolder("KD718.exe"), oldProgram, OldMode);
        writeFile(inFolder("version"), newProgram, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    };
    const auto strace = [&](const QStringList& options) {
        QProcess process;
        process.setProcessEnvironment(underStrace());
        process.start(QStringLiteral(STRACE),
                      QStringList {"-qq"} + options + QStringList {REPLACE_STEP, folder, PublicKey(key)});
        EXPECT_TRUE(process.waitForFinished(HardTimeoutMs));
        return process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
    };

    // One run to learn the system calls of the step (after its mark), each
    // with its count among the calls of its name from the program's start.
    prepare();
    const QString trace = base.filePath("trace");
    ASSERT_EQ(strace({"-o", trace}), 0) << "replaced";
    const std::vector<std::pair<QString, int>> calls = callsOfTheStep(trace);
    ASSERT_GT(calls.size(), 5u);

    int oldLeft = 0, newLeft = 0;
    for (const auto& [name, n] : calls) {
        SCOPED_TRACE((name + QStringLiteral(" #%1").arg(n)).toStdString());
        prepare();
        strace({"-o", "/dev/null", "-e", "trace=" + name, "-e",
                QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(name).arg(n)});
        const QByteArray left = readFile(inFolder("KD718.exe"));
        ASSERT_TRUE(left == oldProgram || left == newProgram) << left.size() << " bytes";
        (left == oldProgram ? oldLeft : newLeft) += 1;
        EXPECT_TRUE(QFile::permissions(inFolder("KD718.exe")) & QFileDevice::ExeOwner);
        QProcess started;
        started.start(inFolder("KD718.exe"), {});
        ASSERT_TRUE(started.waitForFinished(HardTimeoutMs));
        EXPECT_EQ(started.exitCode(), 0);
        EXPECT_EQ(readFile(inFolder("started.mark")), (inFolder("KD718.exe") + "\n").toLocal8Bit());
    }
    // Stopped before the rename and after it.
    EXPECT_GT(oldLeft, 0);
    EXPECT_GT(newLeft, 0);
}

// A build that keeps the placeholder update server never asks it: its
// version check opens no socket (so sends no DNS query) and says why in
// kd718.update, once. A server that is asked (a closed loopback port) shows
// that the trace sees the sockets.
TEST(VersionCheckProcess, PlaceholderServerOpensNoSocket)
{
    ASSERT_TRUE(QFile::exists(QStringLiteral(STRACE))) << "strace is needed (scripts/install-deps.sh)";
    QTemporaryDir folder;
    struct Run {
        int status = -1;
        QStringList calls; // socket, socketpair and connect
        QStringList placeholderLines;
    };
    const auto check = [&](const QString& server) {
        const QString trace = folder.filePath(QStringLiteral("trace"));
        QProcess process;
        QProcessEnvironment env = underStrace();
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kd718.update.info=true"));
        env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1")); // not the journal's socket
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(STRACE),
                      {"-f", "-qq", "-e", "trace=socket,socketpair,connect", "-o", trace, VERSION_CHECK_STEP, server,
                       folder.path()});
        EXPECT_TRUE(process.waitForFinished(HardTimeoutMs));
        Run run;
        run.status = process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
        for (const QByteArray& line : readFile(trace).split('\n'))
            if (!line.trimmed().isEmpty())
                run.calls << QString::fromLocal8Bit(line);
        for (const QString& line : QString::fromLocal8Bit(process.readAllStandardError()).split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("placeholder")))
                run.placeholderLines << line;
        return run;
    };

    const Run placeholder = check(update::PlaceholderUpdateServer());
    EXPECT_EQ(placeholder.status, 0) << "the check ends with no newer version known";
    EXPECT_TRUE(placeholder.calls.isEmpty()) << placeholder.calls.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(placeholder.placeholderLines.size(), 1);
    EXPECT_TRUE(placeholder.placeholderLines[0].contains(update::PlaceholderUpdateServer()));
    EXPECT_TRUE(placeholder.placeholderLines[0].contains(QStringLiteral("KD718_UPDATE_SERVER")));

    const Run asked = check(QStringLiteral("http://127.0.0.1:1"));
    EXPECT_EQ(asked.status, 0) << "a server that cannot be reached: no newer version known";
    EXPECT_FALSE(asked.calls.filter(QStringLiteral("connect(")).isEmpty())
        << asked.calls.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(asked.placeholderLines.isEmpty());
}

// The hand-over's saved copy stopped (SIGKILL, by strace) at each of its
// system calls: KD718_V3.exe is then the copy from before or the new one,
// whole and executable, never a part of one.
TEST_F(UpdaterProcess, SavedCopyKilledAtEachSystemCallIsNeverPartial)
{
    ASSERT_TRUE(QFile::exists(QStringLiteral(STRACE))) << "strace is needed (scripts/install-deps.sh)";
    const QByteArray program = QByteArray("program ") + QByteArray(3 << 20, 'p'); // several reads and writes
    const QString folder = inFolder(QString());
    const auto prepare = [&] {
        writeFile(inFolder("KD718.exe"), program, OldMode);
        writeFile(inFolder("KD718_V3.exe"), "the copy from before", OldMode);
    };
    const auto strace = [&](const QStringList& options) {
        QProcess process;
        process.setProcessEnvironment(underStrace());
        process.start(QStringLiteral(STRACE),
                      QStringList {"-qq"} + options + QStringList {REPLACE_STEP, folder, "copy"});
        EXPECT_TRUE(process.waitForFinished(HardTimeoutMs));
        return process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
    };
    prepare();
    const QString trace = base.filePath("copy-trace");
    ASSERT_EQ(strace({"-o", trace}), 0) << "saved";
    std::vector<std::pair<QString, int>> calls = callsOfTheStep(trace);
    std::erase_if(calls, [](const auto& call) { return call.first == "exit_group"; });
    ASSERT_GT(calls.size(), 5u);
    // Each kind of call at its first and its last time in the step: the
    // reads and writes in between are alike.
    std::map<QString, std::pair<int, int>> span;
    for (const auto& [name, n] : calls) {
        auto [it, added] = span.try_emplace(name, n, n);
        it->second.second = n;
    }
    std::vector<std::pair<QString, int>> points;
    for (const auto& [name, range] : span) {
        points.push_back({name, range.first});
        if (range.second != range.first)
            points.push_back({name, range.second});
    }
    int oldLeft = 0, newLeft = 0;
    for (const auto& [name, n] : points) {
        SCOPED_TRACE((name + QStringLiteral(" #%1").arg(n)).toStdString());
        prepare();
        strace({"-o", "/dev/null", "-e", "trace=" + name, "-e",
                QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(name).arg(n)});
        const QByteArray left = readFile(inFolder("KD718_V3.exe"));
        ASSERT_TRUE(left == "the copy from before" || left == program) << left.size() << " bytes";
        (left == program ? newLeft : oldLeft) += 1;
        EXPECT_TRUE(QFile::permissions(inFolder("KD718_V3.exe")) & QFileDevice::ExeOwner);
    }
    EXPECT_GT(oldLeft, 0);
    EXPECT_GT(newLeft, 0);
}

// kd718-sign as a publisher uses it.
TEST(SignTool, GenerateShowSign)
{
    QTemporaryDir dir;
    auto run = [](const QStringList& arguments, QByteArray* out = nullptr) {
        QProcess tool;
        tool.start(QStringLiteral(KD718_SIGN_EXE), arguments);
        EXPECT_TRUE(tool.waitForFinished(HardTimeoutMs));
        if (out)
            *out = tool.readAllStandardOutput().trimmed();
        return tool.exitCode();
    };
    const QString pem = dir.filePath("publisher key.pem");
    QByteArray generated, shown, crcLine;
    ASSERT_EQ(run({"--generate", pem}, &generated), 0);
    EXPECT_EQ(modeOf(pem), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_NE(run({"--generate", pem}), 0) << "an existing key is never overwritten";
    ASSERT_EQ(run({"--public", pem}, &shown), 0);
    EXPECT_EQ(shown, generated);
    EXPECT_EQ(shown.size(), 64);

    const QString file = dir.filePath("KD718.exe");
    const QByteArray program(30000, 'p');
    writeFile(file, program, OldMode);
    // Without a version, or with one that is none, nothing is signed.
    const QStringList badCalls[] = {
        {pem, file},
        {pem, "--version", "", file},
        {pem, "--version", "-1", file},
        {pem, "--version", "4.0", file},
        {pem, "--version", "2147483648", file},
        {pem, "--version", "4", file, "more"},
    };
    for (const QStringList& arguments : badCalls)
        EXPECT_EQ(run(arguments), 2) << arguments.join(' ').toStdString();
    EXPECT_EQ(readFile(file), program);

    ASSERT_EQ(run({pem, "--version", "4", file}, &crcLine), 0);
    const QByteArray signedFile = readFile(file);
    EXPECT_EQ(signedFile.size(), program.size() + qsizetype(update::TrailerSize));
    EXPECT_TRUE(signedFile.startsWith(program));
    EXPECT_EQ(update::SignedVersionOfFile(file, QString::fromLatin1(shown)), 4u);
    EXPECT_EQ(QString::fromLatin1(crcLine), QString::fromStdString(update::CrcText(update::FileCrc32(file))))
        << "the VersionDocument's line";
    EXPECT_EQ(modeOf(file), OldMode);
    EXPECT_NE(run({pem, "--version", "5", file}), 0) << "a signed file is not signed twice";
    EXPECT_EQ(readFile(file), signedFile);
}

// The updater's steps in process: the device events are detached and the
// window stays hidden; the pause comes first, then the replacement, and the
// program is started by its path alone. (Last in this program: the end
// request it makes stays queued in this process.)
TEST(UpdaterInProcess, StepsInOrder)
{
    const signer::Key key = signer::GenerateKey();
    const QByteArray download = Signed(key, "new program");
    testing_support::WindowRig rig({QStringLiteral("UPDATE")}, testing_support::WindowRig::DefaultState(), QString(),
                                   [&](app::Services& services) {
                                       services.settings.publisherKey = PublicKey(key);
                                       writeFile(services.programFolder + "/KD718.exe", "old", OldMode);
                                       writeFile(services.programFolder + "/version", download,
                                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                                   });
    EXPECT_EQ(rig.main->SelfUpdate->state(), update::Updater::State::Replacing);
    EXPECT_TRUE(rig.main->TerminateRequested()) << "the window is never shown";
    EXPECT_TRUE(rig.processes.started.empty());
    EXPECT_EQ(readFile(rig.folder.filePath("KD718.exe")), "old");
    rig.Attach();
    EXPECT_FALSE(rig.main->DeviceReady()) << "the updater never handles the device";

    ASSERT_TRUE(testing_support::WaitUntil([&] { return !rig.processes.started.empty(); }, HardTimeoutMs));
    EXPECT_EQ(rig.main->SelfUpdate->state(), update::Updater::State::Replaced);
    ASSERT_EQ(rig.processes.started.size(), 1u);
    EXPECT_EQ(rig.processes.started[0].first, rig.folder.filePath("KD718.exe"));
    EXPECT_TRUE(rig.processes.started[0].second.isEmpty());
    EXPECT_EQ(readFile(rig.folder.filePath("KD718.exe")), download);
    EXPECT_FALSE(QFile::exists(rig.folder.filePath("version")));
    EXPECT_FALSE(rig.main->InstanceHeld());
    EXPECT_FALSE(rig.main->DeviceReady());
    EXPECT_TRUE(rig.ui.messages.isEmpty());
}

} // namespace
