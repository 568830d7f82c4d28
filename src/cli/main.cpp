// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Entry.h"

#include <QCoreApplication>
#include "os/Logging.h"
#include <QStringDecoder>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A standard stream that was closed must stay closed to kd718's own writes
// and reads: otherwise the first file kd718 opens (the single-instance
// marker, a state file) would get its number, and the data meant for stdout
// would go into that file. The number is held by /dev/null opened the wrong
// way round, so every write to a closed stdout (or read from a closed stdin)
// fails as it should.
void holdClosedStreams()
{
    const int flags[] = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            continue;
        const int held = ::open("/dev/null", flags[fd] | O_CLOEXEC);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    holdClosedStreams();
    // The arguments are read raw, before Qt could take any of them as its own.
    // A reader that goes away (kd718 list | head -1) must not kill kd718
    // before it removed its marker: writes to it just fail.
    std::signal(SIGPIPE, SIG_IGN);
    // A name is used with the bytes it was given: one that is not UTF-8
    // would come back as other bytes (each bad byte a U+FFFD), so it is a
    // usage error that shows its bytes.
    QStringList arguments;
    QString unreadable;
    for (int i = 1; i < argc; ++i) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        arguments << utf8(QByteArrayView(argv[i]));
        if (utf8.hasError() && unreadable.isEmpty())
            unreadable = QStringLiteral("argument %1 is not UTF-8 text (its bytes: %2); kd718 takes names in UTF-8: "
                                        "rename the file or give another name")
                             .arg(i)
                             .arg(QString::fromLatin1(QByteArray(argv[i]).toHex(' ')));
    }
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kd718"));
    // Every failure is reported once, with its reason, in kd718's own
    // messages; the log of each failed transaction only when asked for
    // (QT_LOGGING_RULES="kd718.device.warning=true" overrides this).
    os::SetLogRules(QStringLiteral("kd718.device.warning=false"));
    return cli::Run(arguments, unreadable);
}
