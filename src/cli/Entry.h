// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QStringList>

namespace cli {

// Runs one command line (arguments after the program name); needs a
// QCoreApplication. Returns the exit status (cli::Status). `unreadable`,
// when set, is the usage error of an argument that could not be decoded.
int Run(const QStringList& arguments, const QString& unreadable = {});

} // namespace cli
