// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "sim/VirtualKD718.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <functional>
#include <ctime>
#include <sys/types.h>

namespace sim {

// The virtual KD718's state file: a JSON object whose keys describe the
// device (docs/virtual-device.md). A missing file is created with the
// defaults; a malformed one is reported and left untouched.

// What this program last read from or wrote to a state file: which file it
// is and what it held. A file whose name, metadata or content differ from
// it was changed by someone else.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = -1;
    timespec modified {};
    timespec changed {};
    QByteArray content;
};

struct StateFileResult {
    bool ok = false;
    QString error;  // names the file and the problem
    FileStamp file; // LoadStateFile: the file as it was read or made
};

// The largest state file read (a full one is about 60 kB).
constexpr qint64 MaxStateFileSize = 1024 * 1024;

// Reads `path` into `state`. A missing file gives the defaults (with
// `defaultVendor`) and is created. Only a regular file (or a symbolic link
// to one) of at most MaxStateFileSize bytes is read; anything else is
// refused without reading it. A running clock is advanced by the time since
// the file was last modified: the registers in the file are its reading at
// that moment.
StateFileResult LoadStateFile(const QString& path, const QString& defaultVendor, VirtualKD718& device);
// Parses the JSON text of a state file (for tests and the loader).
// `hasClock`, when given, tells whether the file gave the clock's registers.
StateFileResult ParseState(const QByteArray& json, const QString& fileName, const QString& defaultVendor,
                           VirtualKD718::State& state, bool* hasClock = nullptr);
QByteArray SerializeState(const VirtualKD718& device);
// Writes the whole state through a temporary file and a rename.
StateFileResult SaveStateFile(const QString& path, const VirtualKD718& device);

// Writes the device's state back soon after every change (batched: within
// WriteDelayMs of a change, and at least MinWriteSpacingMs after the write
// before, so twice a second while a long operation changes it), at once on a
// personality switch (these writes run on a thread of Qt's pool, never on
// the writer's own thread, which may be a window's or a station's GUI
// thread), and when destroyed, but only when the device changed: a program that never drives the device (a second
// instance that is turned away) never writes its copy back. The first write
// takes an advisory lock on "<file>.lock" for the rest of the program, and
// nothing is written while another program holds it. A write goes to a
// temporary file first; right before it is renamed into place the file on
// disk is compared with what was last read or written here (name, size,
// times and content): a file changed or deleted by someone else is left as
// it is (never made again), the temporary file is dropped, and from then on
// nothing is written; error() and stderr say so.
class StateWriter : public QObject {
    Q_OBJECT
public:
    // `known`: the file as the device was loaded from it (read again when
    // not given).
    StateWriter(QString path, VirtualKD718& device, const FileStamp* known = nullptr);
    static constexpr int WriteDelayMs = 200;
    static constexpr int MinWriteSpacingMs = 500;
    ~StateWriter() override;
    // Writes a change not yet written now, on the calling thread (after a
    // write that is running).
    void Flush();
    // Starts writing a change not yet written now, on Qt's pool.
    void WriteSoon();
    // Returns once no write started by WriteSoon (or the batching) runs.
    void WaitForWrite();
    int writes() const { return writes_; }
    // Why the state is no longer written (empty while all is well).
    QString error() const
    {
        std::lock_guard lock(writeMutex_);
        return error_;
    }
    // For tests: runs when a write's temporary file is complete, right
    // before the file on disk is compared with what was last seen of it.
    std::function<void()> beforeLastLook;

private:
    bool mayWrite();
    void refuse(const QString& why);
    void write(); // with writeMutex_ held
    // Called by name from the device's thread: no functor is handed
    // across threads (the checker cannot see Qt's queue lock).
    Q_INVOKABLE void schedule();

    QString path_;
    VirtualKD718& device_;
    QTimer timer_;
    QElapsedTimer sinceWrite_; // since the last batched write began
    std::atomic<int> writes_ {0};
    std::atomic<bool> dirty_ {false};
    // One write at a time; guards what a write uses below.
    mutable std::mutex writeMutex_;
    // A write on the pool: the writer is not destroyed while it runs.
    std::mutex flightMutex_;
    std::condition_variable flightEnded_;
    bool inFlight_ = false;
    bool again_ = false; // a change came while it ran
    int lockFd_ = -1;
    FileStamp known_;
    QString error_;
};

// Writes the changes of all of them at once (in parallel) and returns once
// they are written.
void FlushAll(const std::vector<StateWriter*>& writers);

} // namespace sim
