// Self-update: the version check, the download and the self-replacement.
#include "app/TMain.h"
#include "update/Crc32.h"
#include "update/ProgramFileCheck.h"
#include "update/SelfReplace.h"
#include "update/VersionDocument.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

namespace app {

namespace {

QString inProgramFolder(const TMain& main, const QString& fileName)
{
    return platform::InFolder(main.ProgramFolder(), fileName);
}

// The program file has arrived in DownloadFile (closed by now): check it and,
// when it is the publisher's signed build of the announced version, hand over
// to the saved copy of this program.
void downloadArrived(TMain& main)
{
    platform::IUserInterface& ui = *main.services().ui;
    const QString download = inProgramFolder(main, update::DownloadFileName);
    const QString expected = main.ListVersion.value(0);
    const bool intact = QString::fromStdString(update::CrcText(update::FileCrc32(download))) == expected;
    if (!intact || !main.AnnouncedVersion
        || !update::IsAcceptedDownload(update::SignedVersionOfFile(download, main.services().settings.publisherKey),
                                       *main.AnnouncedVersion, ProgramVersion)) {
        ui.MessageBeep();
        ui.ShowMessage(QStringLiteral("Ошибка контрольной суммы файла обновления!"));
        QFile::remove(download);
        return;
    }

    ui.MessageBeep();
    main.Balloon(QStringLiteral("Загрузка обновления завершена.\nТребуется перезапуск."));
    ui.ShowMessage(QStringLiteral("Загрузка обновления завершена. Программа будет перезапущена.\n"
                                  "Старая версия программы будет сохранена как %1")
                       .arg(update::SavedCopyName(ProgramVersion)));
    const QString saved = inProgramFolder(main, update::SavedCopyName(ProgramVersion));
    update::CopyProgramFile(inProgramFolder(main, update::ProgramFileName), saved);
    main.WaitPumping(5000);
    main.services().processes->StartDetached(saved, {QStringLiteral("UPDATE")});
    // DownloadFile stays: the updater puts it in place.
    main.Close();
}

} // namespace

void TMain::TimerHTTPGetVersionTimer()
{
    TimerHTTPGetVersion->stop();
    if (!HttpClientGetVersion)
        return;
    if (DeviceOperationRunning()) {
        // The request keeps its caller waiting until it is over (a stalled
        // server for half a minute): it must not sit in the middle of a
        // device operation's wait. It goes out once the operation has ended.
        QTimer::singleShot(1000, this, [this] { TimerHTTPGetVersionTimer(); });
        return;
    }
    // Bounded while it arrives: one byte more than a document may have, so
    // that a longer answer is stored as too long and ignored.
    HttpClientGetVersion->MaxBodyBytes = update::MaxDocumentBytes + 1;
    try {
        HttpClientGetVersion->Get();
    } catch (const std::exception&) {
        // No server, no answer, an error status: the check is silent.
    }
}

void TMain::HttpClientGetVersionDocBegin()
{
    const QString path = inProgramFolder(*this, update::DownloadFileName);
    // A new file replaces a left-over one (never written through a link).
    QFile::remove(path);
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        QFile::remove(path);
        return;
    }
    downloadStream_ = std::move(file);
    HttpClientGetVersion->RcvdStream = downloadStream_.get();
}

void TMain::HttpClientGetVersionDocEnd()
{
    if (HttpClientGetVersion->RcvdStream) {
        downloadStream_.reset();
        HttpClientGetVersion->RcvdStream = nullptr;
    }
    if (HttpClientGetVersion->URL != update::VersionUrl(services_.settings.updateServer)) {
        downloadArrived(*this);
        return;
    }

    const QString path = inProgramFolder(*this, update::DownloadFileName);
    if (std::optional<QStringList> lines = update::LoadDocumentLines(path))
        ListVersion = std::move(*lines);
    QFile::remove(path);

    const std::optional<int> version = update::TakeAnnouncedVersion(ListVersion);
    if (!version)
        return;
    AnnouncedVersion = version;
    SetUpdateButtonsEnabled(*version > ProgramVersion);
    if (*version > ProgramVersion)
        Balloon(QStringLiteral("Доступна новая версия программы!"));
}

void TMain::PanelAppRunUpdateClick()
{
    // Like every button, it does nothing inside another operation's wait: the
    // download would hold that operation up until it is over. An installed
    // program is updated by its package, never by itself.
    if (DeviceOperationRunning() || Packaged())
        return;
    QString notes;
    for (qsizetype i = 1; i < ListVersion.size(); ++i)
        notes += ListVersion[i] + QLatin1Char('\n');
    if (!services_.ui->AskYesNo(notes, QStringLiteral("Загрузка обновления :")))
        return;
    SetUpdateButtonsEnabled(false);
    if (!HttpClientGetVersion)
        return;
    HttpClientGetVersion->URL = update::ProgramUrl(services_.settings.updateServer);
    HttpClientGetVersion->MaxBodyBytes = update::MaxProgramBytes;
    try {
        HttpClientGetVersion->Get();
    } catch (const std::exception&) {
        SetUpdateButtonsEnabled(true);
    }
}

void TMain::RunSelfReplacement()
{
    DetachDeviceEvents();
    // Meanwhile the old instance ends.
    WaitPumping(5000);
    const QString program = inProgramFolder(*this, update::ProgramFileName);
    // Only the publisher's signed build of a newer version is put in place;
    // otherwise the program file stays as it is. An installed program's
    // folder is left alone altogether.
    if (!Packaged())
        update::ReplaceProgramFile(inProgramFolder(*this, update::DownloadFileName), program,
                                   services_.settings.publisherKey, ProgramVersion,
                                   QFile::permissions(QCoreApplication::applicationFilePath()));
    services_.processes->StartDetached(program, {});
    Terminate();
}

} // namespace app
