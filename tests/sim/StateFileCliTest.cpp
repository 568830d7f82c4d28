// SPDX-License-Identifier: GPL-3.0-or-later
// kd718 as a real process on state files: what is no state file is refused
// by name and nothing hangs, the clock goes on between runs, and a file
// deleted during a run is not made again.
#include "support/CliProcess.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace {

using Outcome = testing_support::ProcessOutcome;

class StateFileCli : public ::testing::Test {
public:
    StateFileCli() { testing_support::MakeRuntimeFolder(dir.path()); }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    void start(QProcess& process, const QString& simulator, const QStringList& arguments)
    {
        process.setProcessEnvironment(testing_support::ProgramEnvironment(simulator, path(QStringLiteral("run"))));
        process.setWorkingDirectory(dir.path());
        testing_support::StartCli(process, arguments);
    }
    Outcome run(const QString& simulator, const QStringList& arguments)
    {
        QProcess process;
        start(process, simulator, arguments);
        return testing_support::FinishProcess(process, arguments);
    }
    static void write(const QString& name, const QByteArray& bytes) { testing_support::WriteFile(name, bytes); }
    static QByteArray read(const QString& name) { return testing_support::ReadFile(name); }

    QTemporaryDir dir;
};

TEST_F(StateFileCli, WhatIsNoStateFileIsRefusedByName)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    QByteArray big = "{}";
    big.append(QByteArray(2 * 1024 * 1024, ' '));
    write(path("big"), big);
    struct Row {
        const char* what;
        std::function<QString()> make; // KD718_SIMULATOR
        const char* file;              // named in the message
        const char* mentions;
    };
    const auto folderWithLink = [&](const char* folder, const char* target) {
        QDir(dir.path()).mkdir(QLatin1String(folder));
        write(path(QLatin1String(folder) + QStringLiteral("/a.json")), "{}");
        QFile::link(path(QLatin1String(target)), path(QLatin1String(folder) + QStringLiteral("/z.json")));
        return path(QLatin1String(folder));
    };
    const Row rows[] = {
        {"a FIFO", [&] { return path("fifo"); }, "fifo", "a named pipe (FIFO), not a regular file"},
        {"a folder with a link to a FIFO", [&] { return folderWithLink("f1", "fifo"); }, "f1/z.json",
         "a named pipe (FIFO), not a regular file"},
        {"a folder with a link to a file that is far too big", [&] { return folderWithLink("f2", "big"); }, "f2/z.json",
         "larger than 1048576 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Outcome o = run(row.make(), {QStringLiteral("list")});
        EXPECT_EQ(o.status, 4) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(path(QLatin1String(row.file)).toUtf8())) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(row.mentions)) << o.err.toStdString();
    }
    EXPECT_EQ(read(path("f1/a.json")), QByteArray("{}")) << "no file of the folder is touched";
}

// "clock set now", then "clock" nine seconds later (the file's time is put
// back nine seconds instead of waiting): the second run reads nine seconds
// more.
TEST_F(StateFileCli, ClockGoesOnBetweenRuns)
{
    const QString state = path("s.json");
    write(state, R"({"clock_running": true, "switch_ms": 20})");
    Outcome o = run(state, {QStringLiteral("clock"), QStringLiteral("set"), QStringLiteral("now")});
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(state).constData(), &st), 0);
    const timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec - 9, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(state).constData(), times, 0), 0);

    const QDateTime before = QDateTime::currentDateTime();
    o = run(state, {QStringLiteral("clock")});
    const QDateTime after = QDateTime::currentDateTime();
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    // HH:MM:SS DD/MM/YYYY (W)
    const QDateTime read
        = QDateTime::fromString(QString::fromLatin1(o.out.left(19)), QStringLiteral("HH:mm:ss dd/MM/yyyy"));
    ASSERT_TRUE(read.isValid()) << o.out.toStdString();
    // The set is taken to whole seconds: it may read up to a second behind.
    EXPECT_GE(read.secsTo(before.addSecs(9)), -1) << o.out.toStdString();
    EXPECT_LE(read.secsTo(before.addSecs(9)), 2) << o.out.toStdString();
    EXPECT_LE(read, after.addSecs(10)) << o.out.toStdString();
}

// The state file is deleted while kd718 writes a schedule: the run goes on,
// the file is not made again, and stderr says that the state was not
// written.
TEST_F(StateFileCli, FileDeletedDuringARunIsNotMadeAgain)
{
    const QString state = path("s.json");
    const QByteArray initial = R"({"latency_ms": 10, "switch_ms": 20})";
    write(state, initial);
    write(path("in.shd"), "05/03/24 3 09:07:45 CH2 ON\r\n");
    QProcess process;
    start(process, state, {QStringLiteral("schedule"), QStringLiteral("write"), path("in.shd")});
    // The first write-back of the running program, then the deletion.
    QElapsedTimer waited;
    waited.start();
    while (read(state) == initial && waited.elapsed() < 60000)
        process.waitForFinished(20);
    ASSERT_EQ(process.state(), QProcess::Running) << "the deletion must fall into the run";
    ASSERT_TRUE(QFile::remove(state));
    const Outcome o = testing_support::FinishProcess(process, {});
    EXPECT_FALSE(QFile::exists(state)) << "made again";
    EXPECT_TRUE(o.err.contains("it was deleted while this program ran; it is not made again")) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("changes are not written")) << o.err.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files), QStringList());
}

} // namespace
