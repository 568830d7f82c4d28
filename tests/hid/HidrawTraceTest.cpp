// SPDX-License-Identifier: GPL-3.0-or-later
// Traces recorded from a mocked KD718 through the real hidapi controller:
// kd718 --record on the mocked node, then the fresh trace replayed by kd718
// to the same result. The traces kept in tests/trace/fixtures are made here:
// with KD718_WRITE_FIXTURES=FOLDER the fresh traces are copied there.
#include "hid/MockHidraw.h"

#include "BuildSettings.h"
#include "support/CliProcess.h"
#include "support/Support.h"
#include "trace/Fixtures.h"
#include "trace/TraceFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

using testing_support::WaitUntil;

namespace {

using Outcome = testing_support::ProcessOutcome;

Outcome RunCli(const QString& folder, const QStringList& arguments, const QString& simulator = {})
{
    QProcess process;
    mockhid::PrepareChild(process, folder, false);
    if (!simulator.isEmpty()) {
        QProcessEnvironment env = process.processEnvironment();
        env.insert(QStringLiteral("KD718_SIMULATOR"), simulator);
        process.setProcessEnvironment(env);
    }
    testing_support::StartCli(process, arguments);
    // The event loop runs meanwhile: the mocked device re-enumerates from it.
    return testing_support::FinishProcessPumping(process, arguments);
}

TEST(HidrawTrace, RecordedFromTheNodeAndReplayedToTheSameResult)
{
    const QString keep = qEnvironmentVariable("KD718_WRITE_FIXTURES");
    for (const fixtures::Fixture& f : fixtures::All()) {
        SCOPED_TRACE(f.file);
        QTemporaryDir folder;
        fixtures::WriteInputs(folder.path());
        const QString traceFile = QDir(folder.path()).filePath(QString::fromLatin1(f.file));
        Outcome recorded;
        {
            mockhid::Testbed bed;
            mockhid::DeviceSpec spec;
            spec.vendor = QStringLiteral(KD718_VENDOR_STRING_DEFAULT);
            spec.kd718 = mockhid::Testbed::KD718State();
            mockhid::MockHidraw& kd = bed.Add(spec);
            kd.switchMs = 100;
            std::atomic<bool> shortened {false};
            if (f.fault == fixtures::Fault::ShortCheckReply) {
                kd.BeforeTransfer([&](bool set) {
                    if (set || shortened)
                        return;
                    const std::vector<mockhid::Transfer> seen = kd.Transfers();
                    if (!seen.empty() && seen.back().set && seen.back().request[1] == 0xF4) {
                        shortened = true;
                        kd.ShortTransfers(1, 5);
                    }
                });
            }
            if (f.fault == fixtures::Fault::LeaveAtWord100)
                kd.UnplugAtTransfer(6 + 2 * 100 + 1); // after identification's six transfers
            std::atomic<bool> unplugged {false};
            if (f.fault == fixtures::Fault::LeaveWhileProgramming) {
                // In its bootloader: the request after the first page's erase fails, the device gone.
                kd.BeforeTransfer([&kd, &unplugged](bool set) {
                    const std::vector<mockhid::Transfer> seen = kd.Transfers();
                    if (!set || unplugged || seen.empty() || seen.back().set)
                        return;
                    for (const mockhid::Transfer& t : seen)
                        if (t.set && t.request.size() > 1 && t.request[1] == 0xF0) {
                            unplugged = true;
                            kd.UnplugAtTransfer(0);
                            return;
                        }
                });
            }
            kd.Plug();
            recorded = RunCli(folder.path(), QStringList {QStringLiteral("--record"), traceFile} + f.arguments);
            kd.BeforeTransfer({});
            EXPECT_EQ(shortened.load(), f.fault == fixtures::Fault::ShortCheckReply);
        }
        EXPECT_EQ(recorded.status, f.status) << recorded.err.toStdString();
        EXPECT_EQ(recorded.out, f.out);
        EXPECT_TRUE(recorded.err.contains(f.errorPart)) << recorded.err.toStdString();

        const trace::TraceContents contents = trace::ReadTrace(traceFile);
        ASSERT_TRUE(contents.error.isEmpty()) << contents.error.toStdString();
        EXPECT_EQ(contents.program, QStringLiteral("kd718"));
        QFile text(traceFile);
        ASSERT_TRUE(text.open(QIODevice::ReadOnly));
        const QByteArray bytes = text.readAll();
        EXPECT_FALSE(bytes.contains(folder.path().toUtf8())) << "no file names in a trace";
        EXPECT_TRUE(bytes.contains("\"path\":\"/dev/hidraw0\""));

        const Outcome replayed = RunCli(folder.path(), f.arguments, QStringLiteral("replay-fast:") + traceFile);
        EXPECT_EQ(replayed.status, recorded.status) << replayed.err.toStdString();
        EXPECT_EQ(replayed.out, recorded.out);
        EXPECT_FALSE(replayed.err.contains("Replay")) << replayed.err.toStdString();
        // Failures too are worded as they were: a device that left is
        // gone in the replay from the same transfer on.
        EXPECT_EQ(replayed.err.toStdString(), recorded.err.toStdString());

        if (!keep.isEmpty()) {
            const QString target = QDir(keep).filePath(QString::fromLatin1(f.file));
            QFile::remove(target);
            EXPECT_TRUE(QFile::copy(traceFile, target)) << target.toStdString();
        }
    }
}

} // namespace
