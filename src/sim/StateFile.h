#pragma once
#include "sim/VirtualKD718.h"

#include <QObject>
#include <QString>
#include <QDateTime>
#include <QTimer>

#include <atomic>

namespace sim {

// The virtual KD718's state file: a JSON object whose keys describe the
// device (see README, "Virtual KD718"). A missing file is created with the
// defaults; a malformed one is reported and left untouched.
struct StateFileResult {
    bool ok = false;
    QString error; // names the file and the problem
};

// Reads `path` into `state`. A missing file gives the defaults (with
// `defaultVendor`) and is created.
StateFileResult LoadStateFile(const QString& path, const QString& defaultVendor, VirtualKD718& device);
// Parses the JSON text of a state file (for tests and the loader).
StateFileResult ParseState(const QByteArray& json, const QString& fileName, const QString& defaultVendor,
                           VirtualKD718::State& state);
QByteArray SerializeState(const VirtualKD718& device);
// Writes the whole state through a temporary file and a rename.
StateFileResult SaveStateFile(const QString& path, const VirtualKD718& device);

// Writes the device's state back soon after every change (batched, within
// 100 ms), at once on a personality switch, and when destroyed, but only
// when the device changed: a program that never drives the device (a second
// instance that is turned away) never writes its copy back. The first write
// takes an advisory lock on "<file>.lock" for the rest of the program, and
// nothing is written while another program holds it or after the file was
// changed by someone else since it was read or written here.
class StateWriter : public QObject {
    Q_OBJECT
public:
    StateWriter(QString path, VirtualKD718& device);
    ~StateWriter() override;
    void Flush();
    int writes() const { return writes_; }
    // Why the state is no longer written (empty while all is well).
    QString error() const { return error_; }

private:
    bool mayWrite();
    void remember();
    void refuse(const QString& why);

    QString path_;
    VirtualKD718& device_;
    QTimer timer_;
    int writes_ = 0;
    std::atomic<bool> dirty_{false};
    int lockFd_ = -1;
    QDateTime knownModified_;
    qint64 knownSize_ = -1;
    QString error_;
};

} // namespace sim
