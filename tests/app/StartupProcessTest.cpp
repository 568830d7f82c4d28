// SPDX-License-Identifier: GPL-3.0-or-later
// The program entry as a real process (offscreen, on the virtual KD718): how
// the program ends, the error box of a failed start-up, and the command word
// behind Qt's own options.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

namespace {

constexpr int HardTimeoutMs = 60000;

bool waitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QThread::msleep(20);
    return done();
}

class Startup : public ::testing::Test {
protected:
    Startup()
    {
        QDir(dir.path()).mkdir(QStringLiteral("run"));
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeState(R"({"attached": false})");
    }

    QString runtime() const { return dir.filePath(QStringLiteral("run")); }
    QString stateFile() const { return dir.filePath(QStringLiteral("state.json")); }
    bool markerThere() const { return !QDir(runtime()).isEmpty(); }

    void writeState(const QByteArray& json)
    {
        QFile file(stateFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }
    QJsonObject deviceState() const
    {
        QFile file(stateFile());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    void start(const QString& program, const QStringList& arguments, const QByteArray& probe = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("KD718_SIMULATOR"), stateFile());
        env.insert(QStringLiteral("KD718_PROBE"), QString::fromLatin1(probe));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    // Output of a program that must end by itself.
    QString finish()
    {
        if (!process.waitForFinished(HardTimeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
            ADD_FAILURE() << "the program did not end by itself";
        }
        const QByteArray err = process.readAllStandardError();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.constData();
        EXPECT_EQ(process.exitCode(), 0) << err.constData();
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    QTemporaryDir dir;
    QProcess process;
};

const QString Probe = QStringLiteral(STARTUP_PROBE);

TEST_F(Startup, MessageBoxClosedWhileHiddenLeavesTheProgramRunning)
{
    start(Probe, {}, "hidden-box");
    const QString out = finish();
    EXPECT_TRUE(out.contains(QStringLiteral("box: probe message"))) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("still running"))) << "ended with the message box: " << qPrintable(out);
    EXPECT_FALSE(markerThere()) << "the window's close removes the marker";
}

TEST_F(Startup, AnErrorOfTheStartUpIsShownInABox)
{
    start(Probe, {}, "throw-on-show");
    const QString out = finish();
    EXPECT_TRUE(out.contains(QStringLiteral("box: probe: the start-up failed"))) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("returned 0"))) << qPrintable(out);
    EXPECT_FALSE(markerThere()) << "the marker taken before the error is removed";
}

// The window's icon is read without the image format plugins, and a window on
// the virtual KD718 never loads the libraries of the real HID layer.
TEST_F(Startup, TheFirstFrameNeedsNoImagePluginsAndVirtualDevicesNoHidLibraries)
{
    writeState(R"({"attached": true})");
    start(Probe, {}, "libraries");
    const QString out = finish();
    EXPECT_TRUE(out.contains(QStringLiteral("icon: ok"))) << qPrintable(out);
    ASSERT_TRUE(out.contains(QStringLiteral("mapped: "))) << qPrintable(out);
    for (const char* library : {"imageformats/", "libjpeg", "libhidapi", "libudev"})
        EXPECT_FALSE(out.contains(QLatin1String(library))) << library << " is loaded:\n" << qPrintable(out);
}

// Qt takes its own options out of the argument list; the command word is
// still the first argument the program was given, so these are normal starts
// (PROG as a later argument), not unattended runs.
TEST_F(Startup, QtOptionsBeforeTheCommandWordMakeANormalStart)
{
    const QString exe = qEnvironmentVariable("KD718_EXE");
    ASSERT_FALSE(exe.isEmpty()) << "KD718_EXE names the built program";
    QFile image(dir.filePath(QStringLiteral("KD718.cbin")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(QByteArray(300, '\x11'));
    image.close();
    const QList<QStringList> lines = {
        {QStringLiteral("-reverse"), QStringLiteral("PROG")},
        {QStringLiteral("-style"), QStringLiteral("Fusion"), QStringLiteral("PROG")},
        {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("PROG")},
    };
    for (const QStringList& arguments : lines) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        writeState(R"({"mode": "app", "switch_ms": 20, "clock_running": false})");
        start(exe, arguments);
        ASSERT_TRUE(waitFor([&] { return markerThere(); }, 20000)) << "no window came up";
        // An unattended run would switch the device to its bootloader 100 ms
        // after the start and end by itself.
        waitFor([&] { return process.state() == QProcess::NotRunning || deviceState()["mode"] != "app"; }, 3000);
        EXPECT_EQ(process.state(), QProcess::Running) << "ended by itself, like an unattended run";
        process.terminate();
        finish();
        EXPECT_EQ(deviceState()["mode"].toString(), QStringLiteral("app"));
        EXPECT_FALSE(deviceState()["flash"].toString().startsWith(QStringLiteral("1111")))
            << "the image was programmed";
    }
}

} // namespace
