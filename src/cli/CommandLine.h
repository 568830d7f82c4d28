#pragma once
#include <QStringList>

namespace cli {

// Exit statuses of kd718.
enum Status {
    Done = 0,
    OperationFailed = 1,
    UsageError = 2,
    NoDevice = 3,
    FileError = 4,
    AnotherProgram = 5,
};

// Runs one command line (arguments after the program name); needs a
// QCoreApplication. Returns the exit status.
int Run(const QStringList& arguments);

} // namespace cli
