#include "platform/UserInterface.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace platform {

QString QtFilterFromPairs(const QString& pairs)
{
    const QStringList parts = pairs.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return out.join(QStringLiteral(";;"));
}

void QtUserInterface::ShowMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("KD718"), text, QMessageBox::Ok);
    box.exec();
}

bool QtUserInterface::AskYesNo(const QString& text, const QString& caption)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

static QString initialPath(const FileDialogRequest& r)
{
    if (r.fileName.isEmpty())
        return r.folder;
    if (QDir::isAbsolutePath(r.fileName))
        return r.fileName;
    return QDir(r.folder).filePath(r.fileName);
}

// The open dialog accepts a typed name of a missing file (the load reports
// it), the save dialog asks before an existing file is replaced and keeps a
// name without extension as typed.
std::unique_ptr<QFileDialog> MakeFileDialog(const FileDialogRequest& request, bool save)
{
    auto dialog = std::make_unique<QFileDialog>();
    // Qt's own dialog speaks the program's language; a desktop's dialog would
    // speak the desktop's. Set first: it decides how the dialog is built.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setNameFilter(QtFilterFromPairs(request.filter));
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The filter texts name their masks themselves ("... *.cbin").
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setDirectory(request.folder);
    dialog->selectFile(initialPath(request));
    return dialog;
}

static std::optional<QString> runFileDialog(const FileDialogRequest& request, bool save)
{
    const std::unique_ptr<QFileDialog> dialog = MakeFileDialog(request, save);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(dialog->selectedFiles().first());
}

std::optional<QString> QtUserInterface::OpenFileName(const FileDialogRequest& request)
{
    return runFileDialog(request, false);
}

std::optional<QString> QtUserInterface::SaveFileName(const FileDialogRequest& request)
{
    return runFileDialog(request, true);
}

void QtUserInterface::MessageBeep()
{
    QApplication::beep();
}

} // namespace platform
