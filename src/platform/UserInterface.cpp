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

// One file dialog; the open dialog accepts a typed name of a missing file (the
// load reports it), the save dialog asks before an existing file is replaced
// and keeps a name without extension as typed.
static std::optional<QString> runFileDialog(const FileDialogRequest& request, QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(nullptr, QString(), QString(), QtFilterFromPairs(request.filter));
    dialog.setAcceptMode(mode);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The filter texts name their masks themselves ("... *.cbin").
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setDirectory(request.folder);
    dialog.selectFile(initialPath(request));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(dialog.selectedFiles().first());
}

std::optional<QString> QtUserInterface::OpenFileName(const FileDialogRequest& request)
{
    return runFileDialog(request, QFileDialog::AcceptOpen);
}

std::optional<QString> QtUserInterface::SaveFileName(const FileDialogRequest& request)
{
    return runFileDialog(request, QFileDialog::AcceptSave);
}

void QtUserInterface::MessageBeep()
{
    QApplication::beep();
}

} // namespace platform
