// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/Updater.h"
#include "BuildSettings.h"
#include "os/Logging.h"
#include "update/Crc32.h"
#include "update/ProgramFileCheck.h"
#include "update/SelfReplace.h"
#include "update/VersionDocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

namespace update {

// Drives the self-update as a state machine: each public step tests state_ first and does nothing
// when called out of turn. In the program, Check leads to Offered, Download to Verified, and
// HandOver starts the saved copy; in that copy, RunReplacement goes from Idle to Replaced. The
// version document and the program file arrive under the same file name, one after the other, so
// each must be closed and dealt with before the next request. Only the checksum and signature
// checks run on a worker thread, and their result returns as a queued call.
QString PlaceholderUpdateServer()
{
    return QStringLiteral(KD718_UPDATE_SERVER_PLACEHOLDER);
}

bool IsPlaceholderServer(const QString& updateServer)
{
    return updateServer == PlaceholderUpdateServer();
}

Updater::Updater(UpdaterSettings settings, http::IHttpClient* http, os::IProcessStarter* processes, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), http_(http), processes_(processes)
{
    // One thread is enough, as one download is checked at a time. The pool is the updater's own,
    // so waiting for it waits for nothing else.
    verifier_.setMaxThreadCount(1);
}

// Ends what is under way in order: the request, the file it fills, the worker that reads it, and
// only then the file itself. A download that was already verified or handed over stays on disk,
// because the started copy still needs it.
Updater::~Updater()
{
    // Closed during the pause before the hand-over: the old instance is
    // ending, which is all the pause waits for.
    if (state_ == State::HandingOver)
        startSavedCopy();
    if (requestRunning_ && http_)
        http_->Cancel();
    closeDownloadFile();
    // The worker task holds `this` and reads the download, so it must be finished before the file
    // is removed and the members go. A result it has already queued is dropped together with this
    // object.
    verifier_.waitForDone();
    // A document cut short by the end of the program is of no use to anyone.
    if (state_ == State::Checking || state_ == State::Downloading || state_ == State::Verifying)
        QFile::remove(inFolder(DownloadFileName));
}

QString Updater::inFolder(const QString& fileName) const
{
    return QDir(settings_.programFolder).filePath(fileName);
}

void Updater::setState(State state)
{
    if (state_ == state)
        return;
    // Assigned before the signal, so a slot that asks for the state or starts the next step sees
    // the new one.
    state_ = state;
    emit stateChanged(state);
}

void Updater::pause(uint32_t ms, std::function<void()> then)
{
    // A replacement set with SetPause takes over completely. The timer otherwise used has `this`
    // as its context, so it does not fire once the updater is gone.
    if (pause_)
        pause_(ms, std::move(then));
    else
        QTimer::singleShot(std::chrono::milliseconds(ms), this, std::move(then));
}

// Serves as the begin callback of both requests. The updater keeps ownership of the returned file
// through downloadFile_; null means that it could not be created.
QIODevice* Updater::openDownloadFile()
{
    const QString path = inFolder(DownloadFileName);
    // A new file replaces a left-over one (never written through a link).
    QFile::remove(path);
    auto file = std::make_unique<QFile>(path);
    // NewOnly makes the opening fail when anything, a link included, has appeared under the name
    // since the removal above.
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qCWarning(lcUpdate).noquote() << "cannot write" << path << ":" << file->errorString();
        QFile::remove(path);
        return nullptr;
    }
    downloadFile_ = std::move(file);
    return downloadFile_.get();
}

// Destroying the QFile flushes and closes it, so this has to come before the file is read back or
// removed.
void Updater::closeDownloadFile()
{
    downloadFile_.reset();
}

void Updater::Check()
{
    if (state_ != State::Idle)
        return;
    if (IsPlaceholderServer(settings_.updateServer)) {
        // Asked once per run, so said once.
        kdInfo(lcUpdate).noquote() << "version check: none; this build's update server is the placeholder"
                                   << settings_.updateServer << "(a build names its server with KD718_UPDATE_SERVER)";
        setState(State::Current);
        emit checkEnded();
        return;
    }
    if (!http_)
        return;
    setState(State::Checking);
    const QString url = VersionUrl(settings_.updateServer);
    kdInfo(lcUpdate).noquote() << "version check:" << url;
    http::HttpRequest request;
    request.url = url;
    // One byte more than a document may have: a longer answer is stored as
    // too long and ignored.
    request.maxBodyBytes = MaxDocumentBytes + 1;
    request.begin = [this] { return openDownloadFile(); };
    request.end = [this](const http::HttpResult& result) { versionDocumentEnded(result); };
    requestRunning_ = http_->Get(std::move(request));
    // A refused request is finished here, so the check still ends in Current with its signal.
    if (!requestRunning_) {
        kdInfo(lcUpdate) << "version check: no request could be made";
        setState(State::Current);
        emit checkEnded();
    }
}

// Reads the document into memory, deletes the file and decides between Offered and Current. A
// failed request and an answer without a version both end in Current, and the values of
// announced_, checksumLine_ and notes_ are then left as they were.
void Updater::versionDocumentEnded(const http::HttpResult& result)
{
    requestRunning_ = false;
    closeDownloadFile();
    const QString path = inFolder(DownloadFileName);
    // Only a whole answer of success is a document: an error page or the
    // part of one that broke off is not.
    std::optional<QStringList> lines;
    if (result.document && result.Ok())
        lines = LoadDocumentLines(path);
    // Deleted whatever the outcome: the program file will be downloaded under this same name.
    QFile::remove(path);
    if (!result.Ok())
        kdInfo(lcUpdate).noquote() << "version check failed:" << result.error;

    const std::optional<int> version = lines ? TakeAnnouncedVersion(*lines) : std::nullopt;
    if (!version) {
        if (result.Ok())
            kdInfo(lcUpdate) << "version check: the answer is no version document";
        setState(State::Current);
        emit checkEnded();
        return;
    }
    announced_ = version;
    // The first line, as the list stands after TakeAnnouncedVersion, is kept as text and later
    // compared with the checksum of the download. With an empty list, value(0) gives an empty
    // string instead of reading out of range.
    checksumLine_ = lines->value(0);
    notes_ = lines->mid(1);
    // Strictly greater: running version 718, an announced 718 ends in Current and 719 in Offered.
    const bool newer = *version > settings_.programVersion;
    kdInfo(lcUpdate).noquote() << QStringLiteral("version check: version %1 announced, this is version %2%3")
                                      .arg(*version)
                                      .arg(settings_.programVersion)
                                      .arg(newer ? QStringLiteral(": offered") : QString());
    setState(newer ? State::Offered : State::Current);
    emit checkEnded();
}

bool Updater::Download()
{
    if (state_ != State::Offered || !http_)
        return false;
    setState(State::Downloading);
    const QString url = ProgramUrl(settings_.updateServer);
    kdInfo(lcUpdate).noquote() << "download:" << url;
    http::HttpRequest request;
    request.url = url;
    request.maxBodyBytes = MaxProgramBytes;
    request.begin = [this] { return openDownloadFile(); };
    request.end = [this](const http::HttpResult& result) { programFileEnded(result); };
    requestRunning_ = http_->Get(std::move(request));
    // Still returns true afterwards: the failure is reported by downloadEnded(), which here is
    // emitted before Download() returns. The offer stays open for another try.
    if (!requestRunning_) {
        qCWarning(lcUpdate) << "download: no request could be made";
        endDownload(DownloadEnd::Unreachable, State::Offered);
    }
    return true;
}

// Sorts the end of the request into three: no answer at all, a transfer that broke off, and an
// answer that can be checked. The first two delete the file and return to Offered; the third goes
// to the worker thread.
void Updater::programFileEnded(const http::HttpResult& result)
{
    requestRunning_ = false;
    closeDownloadFile();
    const QString path = inFolder(DownloadFileName);
    if (!result.document) {
        qCWarning(lcUpdate).noquote() << "download failed:" << result.error;
        QFile::remove(path);
        endDownload(DownloadEnd::Unreachable, State::Offered);
        return;
    }
    if (http::IsTransferFailure(result.failure)) {
        qCWarning(lcUpdate).noquote()
            << QStringLiteral("download broke off after %1 bytes: %2").arg(result.bytes).arg(result.error);
        QFile::remove(path);
        endDownload(DownloadEnd::Interrupted, State::Offered);
        return;
    }
    // The answer arrived (or was cut at its limit): it goes through the checks.
    const bool requestFailed = !result.Ok();
    // An error answer with a body is checked as well, but the flag is carried along and keeps it
    // from being accepted.
    if (requestFailed)
        qCWarning(lcUpdate).noquote() << "download failed:" << result.error;
    kdInfo(lcUpdate) << "download: received" << result.bytes << "bytes";
    setState(State::Verifying);
    // The worker gets copies of these values, so it does not read members while the updater's
    // thread may change them.
    const QString expected = checksumLine_;
    const QString key = settings_.publisherKey;
    const int announced = announced_.value_or(-1);
    const int running = settings_.programVersion;
    verifier_.start([this, path, expected, key, announced, running, requestFailed] {
        const bool intact = QString::fromStdString(CrcText(FileCrc32(path))) == expected;
        // The signature is looked at only when the checksum matches. The checksum finds damage in
        // transfer; the signature tells whose build it is and of which version.
        const bool authentic = intact && IsAcceptedDownload(SignedVersionOfFile(path, key), announced, running);
        if (!intact)
            qCWarning(lcUpdate) << "download: its CRC-32 is not the one announced";
        else if (!authentic)
            qCWarning(lcUpdate) << "download: not the publisher's signed build of version" << announced;
        // The destructor waits for this task, so the updater is still there.
        QMetaObject::invokeMethod(
            this, [this, authentic, requestFailed] { verified(authentic, requestFailed); }, Qt::QueuedConnection);
    });
}

void Updater::verified(bool authentic, bool requestFailed)
{
    // Both must hold: a file that passes its checks is still dropped when its request ended in an
    // error.
    if (authentic && !requestFailed) {
        // announced_ holds a value here, because a download starts only from Offered and that
        // state is first reached after the version was stored.
        kdInfo(lcUpdate) << "download verified: version" << *announced_;
        endDownload(DownloadEnd::Verified, State::Verified);
        return;
    }
    QFile::remove(inFolder(DownloadFileName));
    // A complete file that fails is the file on the server: asking again
    // gets the same. After a failed request the next try may go better.
    endDownload(DownloadEnd::NotAuthentic, requestFailed ? State::Offered : State::Rejected);
}

void Updater::endDownload(DownloadEnd end, State next)
{
    // The state changes before downloadEnded() is emitted, so a slot that finds Offered can call
    // Download() again at once.
    setState(next);
    emit downloadEnded(end);
}

bool Updater::SaveCopy()
{
    if (state_ != State::Verified)
        return false;
    // Lets HandOver() follow an explicit SaveCopy() without copying the program a second time.
    if (copySaved_)
        return true;
    const QString saved = inFolder(SavedCopyName(settings_.programVersion));
    CopyFailure why;
    if (!CopyProgramFile(inFolder(ProgramFileName), saved, &why)) {
        qCWarning(lcUpdate).noquote() << "could not save the program as" << saved;
        // Nothing is handed over: the program goes on, and the download may be tried again.
        setState(State::Offered);
        // `false` marks a failure of the copying, not of the starting; the last two values say
        // why.
        emit handOverFailed({saved, false, why.failure, why.systemError});
        return false;
    }
    kdInfo(lcUpdate).noquote() << "saved the program as" << saved;
    copySaved_ = true;
    return true;
}

bool Updater::HandOver()
{
    // The state is tested first, so a call out of turn copies nothing. When SaveCopy() fails, it
    // has already gone back to Offered and emitted its signal.
    if (state_ != State::Verified || !SaveCopy())
        return false;
    setState(State::HandingOver);
    // While the pause lasts, the state is HandingOver, by which the destructor knows that the copy
    // still has to be started.
    pause(HandOverPauseMs, [this] {
        // handedOver() is emitted here and not in startSavedCopy(), so the destructor can start
        // the copy without announcing it.
        if (startSavedCopy())
            emit handedOver();
    });
    return true;
}

bool Updater::startSavedCopy()
{
    const QString saved = inFolder(SavedCopyName(settings_.programVersion));
    if (!processes_->StartDetached(saved, {QStringLiteral("UPDATE")})) {
        qCWarning(lcUpdate).noquote() << "could not start the updater" << saved;
        // Cleared so that the next attempt makes a fresh copy instead of reusing one that would
        // not start.
        copySaved_ = false;
        setState(State::Offered);
        emit handOverFailed({saved, true, os::FileFailure::None, 0});
        return false;
    }
    kdInfo(lcUpdate).noquote() << "started the updater" << saved;
    setState(State::HandedOver);
    return true;
}

void Updater::RunReplacement(bool replace)
{
    // Needs a fresh updater: once Check() has left Idle, or a replacement has begun, this does
    // nothing.
    if (state_ != State::Idle)
        return;
    setState(State::Replacing);
    pause(HandOverPauseMs, [this, replace] {
        const QString program = inFolder(ProgramFileName);
        const QString download = inFolder(DownloadFileName);
        // Stays Skipped when `replace` is false; the program is then only started again.
        ReplaceEnd end = ReplaceEnd::Skipped;
        if (replace) {
            // The running file is the saved copy, so the download must be newer than that version.
            // The copy's own permissions are the fallback for the case that the program file is
            // missing.
            switch (ReplaceProgramFile(download, program, settings_.publisherKey, settings_.programVersion,
                                       QFile::permissions(QCoreApplication::applicationFilePath()))) {
            case ReplaceResult::Replaced:
                end = ReplaceEnd::Replaced;
                kdInfo(lcUpdate).noquote() << "replaced" << program << "by the download";
                break;
            case ReplaceResult::NotAuthentic:
                end = ReplaceEnd::NotAuthentic;
                qCWarning(lcUpdate).noquote()
                    << "the download is not the publisher's build of a newer version: deleted;" << program << "stays";
                break;
            case ReplaceResult::NotReplaced:
                end = ReplaceEnd::NotReplaced;
                qCWarning(lcUpdate).noquote() << "could not put the download in place of" << program;
                break;
            }
        }
        // Started whatever the outcome, so the user gets the program back: the new one after a
        // replacement, otherwise the file that was there.
        if (!processes_->StartDetached(program, {}))
            qCWarning(lcUpdate).noquote() << "could not start" << program;
        // This state means that the step is over, even when nothing was replaced; `end` carries
        // the outcome.
        setState(State::Replaced);
        emit replacementEnded(end);
    });
}

} // namespace update
