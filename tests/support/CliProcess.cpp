// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CliProcess.h"
#include "support/CoreSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace testing_support {

// Runs a program under test as a child process and gathers what it leaves. A test gives its
// QProcess an environment, starts it and passes it to one of the two finishers, which close stdin,
// wait and fill a ProcessOutcome. FinishProcess() blocks the thread, while FinishProcessPumping()
// polls through WaitUntil() so that the test's events run meanwhile.
QProcessEnvironment ProgramEnvironment(const QString& simulator, const QString& runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed, not just left alone: a value inherited from the test's own environment would
    // otherwise reach the program.
    if (simulator.isEmpty())
        env.remove(QStringLiteral("KD718_SIMULATOR"));
    else
        env.insert(QStringLiteral("KD718_SIMULATOR"), simulator);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    return env;
}

void LeaksUncheckedUnderStrace(QProcess& process)
{
    // Needs the process's environment set before and the start still to come; an earlier
    // ASAN_OPTIONS is replaced whole.
    QProcessEnvironment env = process.processEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    process.setProcessEnvironment(env);
}

QString MakeRuntimeFolder(const QString& base, const QString& name)
{
    QDir(base).mkdir(name);
    const QString folder = QDir(base).filePath(name);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

void StartCli(QProcess& process, const QStringList& arguments)
{
    process.start(qEnvironmentVariable("KD718_CLI"), arguments);
    EXPECT_TRUE(process.waitForStarted()) << "kd718 " << arguments.join(' ').toStdString() << " did not start";
}

namespace {

void killLate(QProcess& process, const QStringList& arguments)
{
    // Waiting after the kill lets the caller read the exit status and the last output;
    // ADD_FAILURE() does not return from the caller, which still builds its outcome.
    process.kill();
    process.waitForFinished();
    ADD_FAILURE() << qPrintable(QFileInfo(process.program()).fileName()) << " " << arguments.join(' ').toStdString()
                  << " did not end";
}

} // namespace

ProcessOutcome FinishProcess(QProcess& process, const QStringList& arguments, int timeoutMs)
{
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs))
        killLate(process, arguments);
    ProcessOutcome o;
    o.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    o.out = process.readAllStandardOutput();
    o.err = process.readAllStandardError();
    return o;
}

ProcessOutcome FinishProcessPumping(QProcess& process, const QStringList& arguments,
                                    const std::function<bool(const QByteArray& err)>& during, int timeoutMs)
{
    process.closeWriteChannel();
    ProcessOutcome o;
    // An empty `during` counts as done, since calling an empty std::function throws.
    bool duringDone = !during;
    const bool ended = WaitUntil(
        [&] {
            // Each read empties the process's buffer, so the pieces are added up and `during` sees
            // stderr from its beginning.
            o.out += process.readAllStandardOutput();
            o.err += process.readAllStandardError();
            if (!duringDone)
                duringDone = during(o.err);
            return process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    if (!ended)
        killLate(process, arguments);
    // Picks up what arrived while killLate() waited.
    o.out += process.readAllStandardOutput();
    o.err += process.readAllStandardError();
    o.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return o;
}

QByteArray ReadFile(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& name, const QByteArray& bytes)
{
    QFile file(name);
    // ASSERT_TRUE leaves just this function: WriteFileIn() still returns the path after a failure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
    file.write(bytes);
}

QString WriteFileIn(const QString& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(folder).filePath(name);
    WriteFile(path, bytes);
    return path;
}

} // namespace testing_support
