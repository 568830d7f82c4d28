// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself started with "PROG" against the virtual KD718 of a
// state file: it switches the device, programs it and ends by itself.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

namespace {

constexpr int FlashAreaSize = 28672;
constexpr int HardTimeoutMs = 60000;

QByteArray image(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 41 + i / 128 + 9) & 0xFF);
    return bytes;
}

class ProgRun : public ::testing::Test {
public:
    ProgRun()
    {
        QDir(dir.path()).mkdir(QStringLiteral("run"));
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A device running its application, with stale bytes in its flash.
        QJsonObject state;
        state["mode"] = QStringLiteral("app");
        state["switch_ms"] = 20;
        state["clock_running"] = false;
        state["flash"] = QString::fromLatin1(QByteArray(FlashAreaSize, char(0x5A)).toHex().toUpper());
        QFile file(stateFile());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(state).toJson());
    }

    QString work() const { return dir.path(); }
    QString runtime() const { return QDir(dir.path()).filePath(QStringLiteral("run")); }
    QString stateFile() const { return QDir(dir.path()).filePath(QStringLiteral("device state.json")); }

    // Runs the program with "PROG" in the work folder; false if it had to be
    // killed. `whileRunning` runs once the program has started.
    bool runProgram(int expectedStatus, const std::function<void(QProcess&)>& whileRunning = {})
    {
        const QString exe = qEnvironmentVariable("KD718_EXE");
        EXPECT_FALSE(exe.isEmpty()) << "KD718_EXE names the built program";
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KD718_SIMULATOR"), stateFile());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(work());
        process.start(exe, {QStringLiteral("PROG")});
        if (!process.waitForStarted(10000))
            return false;
        if (whileRunning)
            whileRunning(process);
        const bool ended = process.waitForFinished(HardTimeoutMs);
        if (!ended) {
            process.kill();
            process.waitForFinished(5000);
        }
        err = QString::fromUtf8(process.readAllStandardError());
        if (!ended)
            return false;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), expectedStatus) << "the run's outcome in its exit status\n" << err.toStdString();
        return true;
    }
    // The lines of the run's end on stderr.
    QStringList endLines() const { return err.split(QLatin1Char('\n')).filter(QStringLiteral("KD718.exe PROG: ")); }

    QJsonObject deviceState() const
    {
        QFile file(stateFile());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QTemporaryDir dir {QDir::tempPath() + QStringLiteral("/kd718 prog XXXXXX")};
    QString err; // the program's stderr
};

TEST_F(ProgRun, SwitchesProgramsAndExits)
{
    const QByteArray bytes = image(1000);
    QFile file(QDir(work()).filePath(QStringLiteral("KD718.cbin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    ASSERT_TRUE(runProgram(0)) << "the program did not end by itself";
    EXPECT_TRUE(endLines().isEmpty()) << err.toStdString();
    const QJsonObject state = deviceState();
    EXPECT_EQ(state["mode"].toString(), QStringLiteral("app"));
    const QByteArray flash = QByteArray::fromHex(state["flash"].toString().toLatin1());
    ASSERT_EQ(flash.size(), FlashAreaSize);
    EXPECT_EQ(flash.left(bytes.size()), bytes);
    EXPECT_EQ(flash.mid(bytes.size()), QByteArray(FlashAreaSize - bytes.size(), char(0xFF)));
    EXPECT_TRUE(QDir(runtime()).isEmpty()) << "the single-instance marker is gone";
}

// A file that is missing or plainly no image: nothing is programmed, the
// device is left in its bootloader, and stderr says why and how to start it.
TEST_F(ProgRun, UnusableFileProgramsNothingAndSaysWhy)
{
    const struct {
        const char* name;
        std::optional<QByteArray> file; // KD718.cbin, or none
        const char* reason;
    } cases[] = {
        {"missing", std::nullopt, "reading the firmware file KD718.cbin: no such file or directory"},
        {"Intel HEX", QByteArray(":10000000C05A000000000000000000000000000000\r\n:00000001FF\r\n"), "Intel HEX"},
        {"too long", image(FlashAreaSize + 1), "its 28673 bytes do not fit the device's 28672-byte flash area"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QDir(work()).filePath(QStringLiteral("KD718.cbin")));
        if (c.file) {
            QFile file(QDir(work()).filePath(QStringLiteral("KD718.cbin")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.file);
        }
        ASSERT_TRUE(runProgram(4)) << "the program did not end by itself";
        const QJsonObject state = deviceState();
        EXPECT_EQ(state["mode"].toString(), QStringLiteral("boot")) << "left in its bootloader";
        EXPECT_EQ(state["flash"].toString(),
                  QString::fromLatin1(QByteArray(FlashAreaSize, char(0x5A)).toHex().toUpper()));
        const QStringList lines = endLines();
        ASSERT_EQ(lines.size(), 1) << err.toStdString();
        EXPECT_TRUE(lines[0].contains(QLatin1String(c.reason))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(work())) << "the folder it was looked up in";
        EXPECT_TRUE(lines[0].contains(QStringLiteral("stays in its bootloader: `kd718 run` starts its application")));
    }
}

TEST_F(ProgRun, ClosingTheWindowWhileWaitingForADeviceEndsIt)
{
    // No device ever comes: the run would wait for ever.
    QFile file(stateFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"attached": false})");
    file.close();
    QFile image(QDir(work()).filePath(QStringLiteral("KD718.cbin")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(QByteArray(100, '\1'));
    image.close();

    const bool ended = runProgram(3, [&](QProcess& process) {
        // The window is up once the single-instance marker is there; the
        // unattended run begins 100 ms later and then waits for the device.
        for (int i = 0; i < 1000 && QDir(runtime()).isEmpty(); ++i)
            QThread::msleep(10);
        QThread::msleep(1000);
        // A termination request closes the window as the user would.
        process.terminate();
    });
    EXPECT_TRUE(ended) << "the program kept running after its window was closed";
    EXPECT_TRUE(QDir(runtime()).isEmpty()) << "the single-instance marker is gone";
    EXPECT_EQ(endLines(),
              QStringList {QStringLiteral("KD718.exe PROG: closed before a KD718 in its bootloader was found: "
                                          "nothing was programmed, and no device was sent anything")});
}

} // namespace
