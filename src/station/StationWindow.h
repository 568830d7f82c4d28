// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "station/Bench.h"

#include <QMainWindow>
#include <QStyledItemDelegate>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class QTableWidget;

namespace station {

// The dialogs of the bench window (modal: the only nested event loops);
// tests script them.
class StationUi {
public:
    virtual ~StationUi() = default;
    virtual std::optional<QString> OpenFile(QWidget* parent, const QString& title, const QString& folder,
                                            const QString& filter)
        = 0;
    virtual std::optional<QString> ChooseFolder(QWidget* parent, const QString& title, const QString& folder) = 0;
    virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
    virtual bool AskYesNo(QWidget* parent, const QString& text, const QString& caption, bool noByDefault) = 0;
    // A file to append to, existing or new.
    virtual std::optional<QString> ChooseLogFile(QWidget* parent, const QString& title, const QString& folder,
                                                 const QString& filter)
        = 0;
    // Shows the folder in the desktop's file manager; false when none could.
    virtual bool OpenFolder(const QString& folder) = 0;
};

class QtStationUi : public StationUi {
public:
    std::optional<QString> OpenFile(QWidget* parent, const QString& title, const QString& folder,
                                    const QString& filter) override;
    std::optional<QString> ChooseFolder(QWidget* parent, const QString& title, const QString& folder) override;
    void ShowMessage(QWidget* parent, const QString& text) override;
    bool AskYesNo(QWidget* parent, const QString& text, const QString& caption, bool noByDefault) override;
    std::optional<QString> ChooseLogFile(QWidget* parent, const QString& title, const QString& folder,
                                         const QString& filter) override;
    bool OpenFolder(const QString& folder) override;
};

// The progress bar of a row at work.
class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The bench window: the table of every attached KD718 and the actions on
// the selected rows (on every row when none is selected).
class StationWindow : public QMainWindow {
    Q_OBJECT
public:
    StationWindow(Bench& bench, StationUi& ui, QWidget* parent = nullptr);

    // Loads and checks the bench's image as the tool's window does; false
    // when none is loaded afterwards.
    bool LoadImage(const QString& file);
    void ChooseImage();
    // Loads and checks the bench's schedule file as the tool's window does
    // before a write; false when none is taken.
    bool LoadSchedule(const QString& file);
    void ChooseSchedule();
    // An action on the rows the buttons act on now.
    void Act(Action action);
    // The rows the actions take: the selected ones, else all.
    std::vector<int> Targets() const;
    // A termination request: stops the devices without asking, then closes.
    void StopAndClose();
    QTableView* Table() const { return table_; }

    // Line mode on or off, with the action chosen beside the switch; on
    // needs the action's file (the window's message otherwise, and it
    // stays off).
    void SetLineMode(bool on);
    void SetLineAction(Action action);
    QString LineCount() const;
    // The station log: opened and its last visits shown; a message and no
    // log when it cannot be opened.
    bool OpenLog(const QString& file);
    void ChooseLog();
    void OpenLogFolder();
    // The last visits, newest first.
    QTableWidget* Visits() const { return visits_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void updateLabels();
    void updateLine();
    void showVisit(const bench::StationVisit& visit);

    Bench& bench_;
    StationUi& ui_;
    QTableView* table_;
    QLabel* imageLabel_;
    QLabel* scheduleLabel_;
    QLabel* targetsLabel_;
    QLabel* statusLabel_;
    std::vector<QPushButton*> actionButtons_;
    QCheckBox* lineSwitch_;
    QComboBox* lineAction_;
    QLabel* lineCount_;
    QLabel* logLabel_;
    QPushButton* logFolder_;
    QTableWidget* visits_;
    bool logFailureShown_ = false;
    QString folder_;
    int scheduleLines_ = 0;
    bool closing_ = false;
};

} // namespace station
