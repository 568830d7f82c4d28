// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QStringList>

#include <vector>

namespace os {

// A named marker that every program of the user's session sees: a file in
// the session's runtime folder, held with an advisory lock (flock) for as
// long as its holder lives. The lock goes with the process, so the marker of
// an instance that was killed or crashed is free at once; the file itself is
// removed by Remove() and by the destructor. It needs no window and no
// application object.
class InstanceMarker {
public:
    enum class Result {
        Taken,  // this object holds the marker now
        Busy,   // a live process holds it
        Failed, // no folder could hold it (Failure() says why)
    };

    // `folder` empty: the folders of DefaultFolders(), in their order.
    explicit InstanceMarker(QString name, QString folder = QString());
    InstanceMarker(QString name, QStringList folders);
    ~InstanceMarker();
    InstanceMarker(const InstanceMarker&) = delete;
    InstanceMarker& operator=(const InstanceMarker&) = delete;

    // Takes the marker in the first folder where it can be taken. Of two
    // programs that try at the same moment exactly one succeeds. A marker
    // held by a live process ends the search (Busy); a folder that cannot
    // hold it (missing, not a private folder of this user, not writable, the
    // name taken by something else) passes on to the next one. Every call
    // checks the folders anew.
    Result TryAdd();
    // Releases the marker and removes its file, if this object holds it.
    void Remove();
    bool Held() const { return fd_ >= 0; }
    // The marker's file: the one held, else the one in the first folder.
    QString Path() const;
    // After Failed: one line "folder: reason" for each folder tried.
    QString Failure() const { return failure_; }

    // The session's runtime folder ($XDG_RUNTIME_DIR, when set), then a
    // private folder of this user under the temporary folder
    // ($TMPDIR/kd718-UID, /tmp/kd718-UID without TMPDIR). The last is made
    // (mkdir, mode 700) when missing and used only when it is this user's
    // own: a folder, not a symbolic link, owned by the user, mode 700. When
    // it is not, the marker fails: no further folder is tried, since two
    // programs that chose different folders would not see each other.
    static QStringList DefaultFolders();

private:
    struct Place {
        QString folder;    // empty: the private folder under the temporary folder
        bool make = false; // made (private) when missing; must be this user's own
    };
    static std::vector<Place> defaultPlaces();
    // The last of DefaultFolders(), worked out only when it is tried.
    static QString privateTemporaryFolder();
    static QString folderOf(const Place& place);
    Result tryPlace(const Place& place, QString& reason);

    QString name_;
    std::vector<Place> places_;
    QString path_;
    QString failure_;
    int fd_ = -1;
    int dirFd_ = -1; // the folder of the held marker
};

} // namespace os
