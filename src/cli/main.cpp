#include "cli/CommandLine.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    // The arguments are read raw, before Qt could take any of them as its own.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kd718"));
    return cli::Run(arguments);
}
