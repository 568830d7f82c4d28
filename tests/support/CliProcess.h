// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// kd718 (or KD718.exe) as a real process in a test: its environment, its
// start, and what it left when it ended.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

namespace testing_support {

// What a finished process left: its exit status (-1 when it crashed or had
// to be killed), its standard output and its standard error.
struct ProcessOutcome {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The environment of a program under test: the virtual KD718 of
// `simulator` (a state file, or replay:FILE; empty: the real HID layer), the
// single-instance marker in `runtime` (as XDG_RUNTIME_DIR), and no logging
// rules from outside, so that stderr holds just the program's messages.
QProcessEnvironment ProgramEnvironment(const QString& simulator, const QString& runtime);

// For a program started under strace: LeakSanitizer cannot run under ptrace
// (it fails the program's exit status with a fatal error of its own), so it
// is off for that run; the same programs run leak-checked in the other tests.
void LeaksUncheckedUnderStrace(QProcess& process);

// Makes the folder `name` in `base` as a runtime folder for the marker
// (mode 700) and returns its path.
QString MakeRuntimeFolder(const QString& base, const QString& name = QStringLiteral("run"));

// Starts the kd718 binary that CTest names (KD718_CLI); a process that does
// not start fails the test.
void StartCli(QProcess& process, const QStringList& arguments);

// Closes the process's stdin and waits for its end, up to `timeoutMs`; a
// process that does not end is killed and fails the test.
ProcessOutcome FinishProcess(QProcess& process, const QStringList& arguments, int timeoutMs = 60000);

// The same while the test's own events run (a mocked device re-enumerates
// from them); `during`, when given, sees stderr so far until it returns true.
ProcessOutcome FinishProcessPumping(QProcess& process, const QStringList& arguments,
                                    const std::function<bool(const QByteArray& err)>& during = {},
                                    int timeoutMs = 60000);

// Whole files, for inputs and results of a run.
QByteArray ReadFile(const QString& name);
// Replaces the file's content; a file that cannot be written fails the test.
void WriteFile(const QString& name, const QByteArray& bytes);
// Writes the file `name` in `folder` and returns its path.
QString WriteFileIn(const QString& folder, const QString& name, const QByteArray& bytes);

} // namespace testing_support
