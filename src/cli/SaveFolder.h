// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folder that `schedule read` on several devices saves into: one file
// per device, named by its identifier. The folder is opened once and every
// file is written and put in place relative to it, so a name in it is the
// folder's own entry: a symbolic link planted there is never followed. The
// folder is locked for the run (through its file ".kd718-lock"): two programs
// never save into one folder at the same time.
#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <set>

namespace cli {

class SaveFolder {
public:
    // Makes the folder when it is missing, opens it and takes its lock; null
    // with the reason in `error` when it cannot.
    static std::unique_ptr<SaveFolder> Open(const QString& folder, QString& error);
    ~SaveFolder();
    SaveFolder(const SaveFolder&) = delete;
    SaveFolder& operator=(const SaveFolder&) = delete;

    struct Saved {
        QString error;         // empty: saved
        bool replaced = false; // a file of that name from before this run was replaced
    };
    // Writes `bytes` as the file `name` of the folder, through a temporary
    // file renamed over it once complete. An existing regular file is
    // replaced (and said so); a link, a folder, a FIFO or any other kind of
    // name is refused and left as it is, and so is a file this run has
    // already saved. Any thread may call it.
    Saved Save(const QString& name, const QByteArray& bytes);

    const QString& Path() const { return folder_; }

private:
    SaveFolder(int fd, int lock, QString folder, unsigned mask)
        : fd_(fd), lock_(lock), folder_(std::move(folder)), mask_(mask)
    {
    }
    const int fd_;
    const int lock_; // the folder's lock file, locked
    const QString folder_;
    const unsigned mask_; // the umask: the mode bits a new file does not get
    std::mutex mutex_;
    std::set<QString> written_;
    unsigned counter_ = 0;
};

} // namespace cli
