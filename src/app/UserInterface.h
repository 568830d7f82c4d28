// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QObject;
class QWidget;

namespace app {

// Parameters of an open or save dialog.
struct FileDialogRequest {
    QString folder;   // initial folder
    QString filter;   // "Text *.ext|*.ext|All|*.*" pairs, '|' separated
    QString fileName; // initial file name
};

// Modal boxes, file dialogs and the beep. The real one shows Qt dialogs,
// every text as plain text; tests put scripted answers in its place so that
// nothing blocks.
class IUserInterface {
public:
    virtual ~IUserInterface() = default;
    virtual void ShowMessage(const QString& text) = 0;
    // Yes/No box without an owner window; true when the answer was Yes. The
    // text scrolls when it is long; the buttons always stay on the screen.
    // Enter answers Yes, or No with `noByDefault`.
    virtual bool AskYesNo(const QString& text, const QString& caption, bool noByDefault = false) = 0;
    // The same question, shown without an owner window and without holding
    // anything up: it returns at once, every other window stays usable, and
    // `answered` runs on the GUI thread when it is answered (false when it is
    // closed unanswered), unless `context` is gone by then; the box goes
    // with `context`. Returns the box, or null where there is none to show.
    virtual QWidget* AskYesNoLater(const QString& text, const QString& caption, QObject* context,
                                   std::function<void(bool yes)> answered)
        = 0;
    // The chosen file's full path, or nothing when the user cancelled.
    virtual std::optional<QString> OpenFileName(const FileDialogRequest& request) = 0;
    virtual std::optional<QString> SaveFileName(const FileDialogRequest& request) = 0;
    virtual void MessageBeep() = 0;
};

class QtUserInterface : public IUserInterface {
public:
    void ShowMessage(const QString& text) override;
    bool AskYesNo(const QString& text, const QString& caption, bool noByDefault = false) override;
    QWidget* AskYesNoLater(const QString& text, const QString& caption, QObject* context,
                           std::function<void(bool yes)> answered) override;
    std::optional<QString> OpenFileName(const FileDialogRequest& request) override;
    std::optional<QString> SaveFileName(const FileDialogRequest& request) override;
    void MessageBeep() override;
};

// A box with an error icon and OK, for errors before the window exists.
void ShowErrorBox(const QString& text);

// Turns "Text *.ext|*.ext|All|*.*" into Qt's "Text *.ext (*.ext);;All (*.*)".
QString QtFilterFromPairs(const QString& pairs);

// The file dialog that QtUserInterface shows for `request`, not shown yet.
std::unique_ptr<QFileDialog> MakeFileDialog(const FileDialogRequest& request, bool save);

} // namespace app
