// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The files and streams of kd718's commands: standard input read to its
// end, and the file that `schedule read` writes.
#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <functional>
#include <memory>

namespace cli {

// Reads standard input to its end on the event loop, so that a signal ends
// the program at once while a writer keeps it waiting. Reads at most
// limit + 1 bytes: more than `limit` is reported as too long, with the
// bytes read.
class StdinReader : public QObject {
public:
    struct Outcome {
        bool ok = false;
        QByteArray bytes;
        bool tooLong = false;
        QString error; // not ok, not too long: why it could not be read
    };
    StdinReader(qint64 limit, std::function<void(const Outcome&)> done);
    void Start();

private:
    void readSome();
    void end(Outcome outcome);

    qint64 limit_;
    std::function<void(const Outcome&)> done_;
    QByteArray bytes_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Standard input read to its end at once, at most `limit` bytes; `error`
// says why it could not be read.
QByteArray ReadStdin(qint64 limit, QString& error);

// Where a schedule may be saved: a regular file (replaced as a whole), a
// name that does not exist yet (a new file), or a symbolic link to a
// regular file (the file it names is replaced; the link stays). Anything
// else (a folder, a FIFO, a device, a socket, a link to one of them or to
// nothing) is refused: `problem` says what it is.
struct OutputFile {
    QString path; // where to write: the name, or the file a link names
    QString problem;
};
OutputFile ScheduleOutput(const QString& name);

} // namespace cli
