// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The self-update as one object of the core: the version check, the offer,
// the download, its verification and the hand-over to the saved copy of the
// program; and, in the saved copy started with "UPDATE", the replacement of
// the program file. It needs no window: the window starts its steps, shows
// its state and asks the user.
#include "http/Http.h"
#include "os/Files.h"
#include "os/ProcessStarter.h"

#include <QFile>
#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace update {

// The update server of a build that names none ("http://update.kd718.example"):
// a name that never resolves, so it is never asked.
QString PlaceholderUpdateServer();
bool IsPlaceholderServer(const QString& updateServer);

struct UpdaterSettings {
    QString programFolder; // where KD718.exe, the download and the saved copy are
    QString updateServer;  // base URL, without a trailing slash
    QString publisherKey;  // 64 hex digits
    int programVersion = 0;
};

class Updater : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,        // nothing asked yet
        Checking,    // the version document is on its way
        Current,     // no newer version is known (none announced, or the check failed)
        Offered,     // a newer version is announced: Download() may start
        Downloading, // the program file is on its way into the download file
        Verifying,   // its checksum and signature are checked (on a worker thread)
        Verified,    // the publisher's build of the announced version: HandOver() may start
        Rejected,    // a complete download failed its checks: nothing more this run
        HandingOver, // the saved copy is made; the pause before it is started
        HandedOver,  // the saved copy has been started as the updater
        Replacing,   // the updater's step: the pause, then the program file is replaced
        Replaced,    // the updater's step is over and the program file started
    };
    Q_ENUM(State)

    // How a download ended.
    enum class DownloadEnd {
        Verified,     // ready to hand over
        NotAuthentic, // wrong checksum, not the publisher's build of the announced version,
                      // or not the program file at all (an error page): deleted
        Unreachable,  // no answer came (no connection, no server, an error without a body)
        Interrupted,  // the transfer stalled or broke while the file arrived: the part is deleted
    };
    Q_ENUM(DownloadEnd)

    // How the updater's step ended.
    enum class ReplaceEnd {
        Replaced,     // the download is the program file now
        NotAuthentic, // the download was not the publisher's build of a newer version: deleted
        NotReplaced,  // the download could not be put in place; the program file is as it was
        Skipped,      // an installed program: its folder is left alone
    };
    Q_ENUM(ReplaceEnd)

    // Runs `then` after `ms` milliseconds, from the event loop; without one,
    // a timer of the updater's.
    using Pause = std::function<void(uint32_t ms, std::function<void()> then)>;

    static constexpr uint32_t HandOverPauseMs = 5000;

    Updater(UpdaterSettings settings, http::IHttpClient* http, os::IProcessStarter* processes,
            QObject* parent = nullptr);
    ~Updater() override;

    void SetPause(Pause pause) { pause_ = std::move(pause); }

    State state() const { return state_; }
    // A download may start (a newer version is offered and nothing runs).
    bool CanDownload() const { return state_ == State::Offered; }
    // Of the last version document that got through: the version, its
    // checksum line and the release notes (the lines after it).
    std::optional<int> AnnouncedVersion() const { return announced_; }
    QString ChecksumLine() const { return checksumLine_; }
    QStringList Notes() const { return notes_; }

    // Fetches the version document (once per run: later calls do nothing).
    // Ends in Current or Offered with checkEnded(). The placeholder server
    // is never asked: Current at once.
    void Check();
    // Fetches the offered program file and checks it; downloadEnded() tells
    // how it ended. False (nothing done) when no download can start.
    bool Download();
    // Why the hand-over did not happen: the saved copy could not be made
    // (`failure` and `systemError` say why) or could not be started.
    struct HandOverFailure {
        QString file; // the saved copy
        bool starting = false;
        os::FileFailure failure = os::FileFailure::None;
        int systemError = 0;
    };
    // After a verified download: saves the program as KD718_V<version>.exe.
    // When it cannot, emits handOverFailed() and offers the download again;
    // false then.
    bool SaveCopy();
    // Saves the copy (unless SaveCopy did), pauses 5 s, starts that copy
    // with "UPDATE" and emits handedOver(); when the copy cannot be made or
    // started, handOverFailed() instead, and the program goes on. The
    // download stays for the updater. An updater destroyed during the pause
    // (the program is closed) starts the copy at once.
    bool HandOver();
    // The updater's step: pauses 5 s (the old instance ends meanwhile), puts
    // the download in place of KD718.exe (unless `replace` is false), starts
    // KD718.exe and emits replacementEnded().
    void RunReplacement(bool replace);

signals:
    void stateChanged(update::Updater::State state);
    void checkEnded();
    void downloadEnded(update::Updater::DownloadEnd end);
    void handedOver();
    void handOverFailed(const update::Updater::HandOverFailure& failure);
    void replacementEnded(update::Updater::ReplaceEnd end);

private:
    QString inFolder(const QString& fileName) const;
    void setState(State state);
    void pause(uint32_t ms, std::function<void()> then);
    QIODevice* openDownloadFile();
    void closeDownloadFile();
    void versionDocumentEnded(const http::HttpResult& result);
    void programFileEnded(const http::HttpResult& result);
    void verified(bool authentic, bool requestFailed);
    void endDownload(DownloadEnd end, State next);
    bool startSavedCopy();
    bool copySaved_ = false;

    UpdaterSettings settings_;
    http::IHttpClient* http_;
    os::IProcessStarter* processes_;
    Pause pause_;
    State state_ = State::Idle;
    std::optional<int> announced_;
    QString checksumLine_;
    QStringList notes_;
    std::unique_ptr<QFile> downloadFile_; // while a document arrives
    bool requestRunning_ = false;
    QThreadPool verifier_; // the check of a download; waited for by the destructor
};

} // namespace update
