#include "cli/CommandLine.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <csignal>

int main(int argc, char** argv)
{
    // The arguments are read raw, before Qt could take any of them as its own.
    // A reader that goes away (kd718 list | head -1) must not kill kd718
    // before it removed its marker: writes to it just fail.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kd718"));
    // Every failure is reported once, with its reason, in kd718's own
    // messages; the log of each failed transaction only when asked for
    // (QT_LOGGING_RULES="kd718.device.warning=true" overrides this).
    QLoggingCategory::setFilterRules(QStringLiteral("kd718.device.warning=false"));
    return cli::Run(arguments);
}
