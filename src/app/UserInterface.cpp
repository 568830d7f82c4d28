// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UserInterface.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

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

// Every box shows its text as plain text: texts can come from outside (the
// update server's notes, file names, error texts), and a rich text would
// render markup, load local images and open links.
static void showPlainBox(QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, QStringLiteral("KD718"), QString(), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.exec();
}

void QtUserInterface::ShowMessage(const QString& text)
{
    showPlainBox(QMessageBox::NoIcon, text);
}

void ShowErrorBox(const QString& text)
{
    showPlainBox(QMessageBox::Critical, text);
}

// The question shows its text in a read-only plain-text field that scrolls:
// the box grows with the text up to half the screen, so that its buttons stay
// on the screen however long the text is (release notes can be a megabyte).
static std::unique_ptr<QDialog> makeQuestion(const QString& text, const QString& caption, bool noByDefault)
{
    auto box = std::make_unique<QDialog>();
    box->setWindowTitle(caption);
    auto* field = new QPlainTextEdit(box.get());
    field->setObjectName(QStringLiteral("text"));
    field->setReadOnly(true);
    field->setFrameShape(QFrame::NoFrame);
    field->viewport()->setBackgroundRole(QPalette::Window);
    field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    field->setPlainText(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, box.get());
    QObject::connect(buttons, &QDialogButtonBox::accepted, box.get(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, box.get(), &QDialog::reject);
    QPushButton* byDefault = buttons->button(noByDefault ? QDialogButtonBox::No : QDialogButtonBox::Yes);
    byDefault->setDefault(true);
    byDefault->setFocus();
    auto* layout = new QVBoxLayout(box.get());
    layout->addWidget(field);
    layout->addWidget(buttons);

    // At first the field fits the text's first lines, at most half the screen;
    // the user can resize the box.
    const QRect screen = box->screen()->availableGeometry();
    const QFontMetrics metrics(field->font());
    const int lineHeight = std::max(1, metrics.lineSpacing());
    const int margin = 2 * (int(field->document()->documentMargin()) + field->frameWidth()) + 4;
    const int minWidth = 200;
    const int minHeight = lineHeight + margin;
    const int maxWidth = std::max(screen.width() / 2, minWidth);
    const int maxHeight = std::max(screen.height() / 2, minHeight);
    int width = 0;
    int lines = 0;
    for (qsizetype start = 0; start <= text.size() && lines * lineHeight <= maxHeight;) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        const int lineWidth = metrics.horizontalAdvance(text.mid(start, std::min<qsizetype>(end - start, 1000)));
        width = std::max(width, std::min(lineWidth, maxWidth));
        lines += 1 + lineWidth / maxWidth;
        start = end + 1;
    }
    field->setFixedSize(std::clamp(width + margin + field->verticalScrollBar()->sizeHint().width(), minWidth, maxWidth),
                        std::clamp(lines * lineHeight + margin, minHeight, maxHeight));
    box->adjustSize();
    field->setMinimumSize(minWidth, minHeight);
    field->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return box;
}

bool QtUserInterface::AskYesNo(const QString& text, const QString& caption, bool noByDefault)
{
    return makeQuestion(text, caption, noByDefault)->exec() == QDialog::Accepted;
}

QWidget* QtUserInterface::AskYesNoLater(const QString& text, const QString& caption, QObject* context,
                                        std::function<void(bool yes)> answered)
{
    QDialog* box = makeQuestion(text, caption, false).release();
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // An open question does not keep the program running.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    // The answer goes to `context` while it lives; the box goes with it.
    QObject::connect(box, &QDialog::finished, context,
                     [answered = std::move(answered)](int result) { answered(result == QDialog::Accepted); });
    QObject::connect(context, &QObject::destroyed, box, [box] { delete box; });
    box->show();
    box->raise();
    box->activateWindow();
    return box;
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

} // namespace app
