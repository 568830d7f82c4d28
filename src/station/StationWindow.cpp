// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/StationWindow.h"
#include "firmware/ImageFile.h"
#include "firmware/ImageFile.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFileLoad.h"
#include "schedule/ScheduleTable.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QSignalBlocker>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <set>

namespace station {

// Builds the bench window and turns clicks, shortcuts and dialogs into calls on the Bench, which
// holds the image, the schedule, the log and the running work. Questions and messages go through
// StationUi, with QtStationUi as the version using real dialogs. Actions pass through Act, which
// checks what they need and hands the keys from Targets to Bench::Start; the model's and bench's
// signals then lead back to updateLabels and updateLine, which redraw from the bench's state.
// Closing with work in progress takes two steps: StopAndClose asks the devices to stop, and
// allIdle closes the window later.
std::optional<QString> QtStationUi::OpenFile(QWidget* parent, const QString& title, const QString& folder,
                                             const QString& filter)
{
    const QString file = QFileDialog::getOpenFileName(parent, title, folder, filter);
    if (file.isEmpty())
        return std::nullopt;
    return file;
}

std::optional<QString> QtStationUi::ChooseFolder(QWidget* parent, const QString& title, const QString& folder)
{
    const QString chosen = QFileDialog::getExistingDirectory(parent, title, folder);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

void QtStationUi::ShowMessage(QWidget* parent, const QString& text)
{
    QMessageBox::information(parent, WindowTitle(), text);
}

bool QtStationUi::AskYesNo(QWidget* parent, const QString& text, const QString& caption, bool noByDefault)
{
    // The default button is the one that Enter presses, so `noByDefault` guards the riskier
    // questions. Any answer but Yes counts as no.
    return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                                 noByDefault ? QMessageBox::No : QMessageBox::Yes)
        == QMessageBox::Yes;
}

std::optional<QString> QtStationUi::ChooseLogFile(QWidget* parent, const QString& title, const QString& folder,
                                                  const QString& filter)
{
    // Appended to, never replaced: no question about an existing file.
    const QString file
        = QFileDialog::getSaveFileName(parent, title, folder, filter, nullptr, QFileDialog::DontConfirmOverwrite);
    if (file.isEmpty())
        return std::nullopt;
    return file;
}

bool QtStationUi::OpenFolder(const QString& folder)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The model gives a valid value only for a busy row; other rows are painted as ordinary cells.
    const QVariant progress = index.data(BenchModel::ProgressRole);
    if (!progress.isValid())
        return QStyledItemDelegate::paint(painter, option, index);
    // The row's colour behind the bar.
    painter->fillRect(option.rect, index.data(Qt::BackgroundRole).value<QColor>());
    QStyleOptionProgressBar bar;
    // The margin of 2 pixels on each side lets the row's colour show around the bar.
    bar.rect = option.rect.adjusted(2, 2, -2, -2);
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = progress.toInt();
    // Only "%1" is replaced and the lone percent sign stays: 40 gives "40 %".
    bar.text = QStringLiteral("%1 %").arg(bar.progress);
    bar.textVisible = true;
    bar.state = option.state | QStyle::State_Horizontal;
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
}

StationWindow::StationWindow(Bench& bench, StationUi& ui, QWidget* parent) : QMainWindow(parent), bench_(bench), ui_(ui)
{
    setWindowTitle(WindowTitle());
    // Where the first file dialog opens; later LoadImage and LoadSchedule move it to the folder of
    // the last file tried.
    folder_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    // Three rows: the image and what restarts a device; the schedule file and
    // what uses it; which rows the buttons take, the clocks, and clearing.
    auto* firmwareRow = new QHBoxLayout;
    auto* scheduleRow = new QHBoxLayout;
    auto* clockRow = new QHBoxLayout;
    auto* choose = new QPushButton(ChooseImageTitle(), central);
    connect(choose, &QPushButton::clicked, this, [this] { ChooseImage(); });
    imageLabel_ = new QLabel(central);
    // Plain text is set because a QLabel otherwise guesses the format, and a file name that looks
    // like markup would be rendered as such. The schedule and log labels do the same.
    imageLabel_->setTextFormat(Qt::PlainText);
    firmwareRow->addWidget(choose);
    firmwareRow->addWidget(imageLabel_, 1);
    auto* chooseSchedule = new QPushButton(ChooseScheduleTitle(), central);
    connect(chooseSchedule, &QPushButton::clicked, this, [this] { ChooseSchedule(); });
    scheduleLabel_ = new QLabel(central);
    scheduleLabel_->setTextFormat(Qt::PlainText);
    scheduleRow->addWidget(chooseSchedule);
    scheduleRow->addWidget(scheduleLabel_, 1);
    targetsLabel_ = new QLabel(central);
    clockRow->addWidget(targetsLabel_, 1);

    // One entry makes one button, so its action, shortcut and place stay together. The tooltip
    // shows the key.
    struct Button {
        Action action;
        Qt::Key key;
        QHBoxLayout* row;
    };
    const Button buttons[]
        = {{Action::Program, Qt::Key_F5, firmwareRow},       {Action::ToApplication, Qt::Key_F6, firmwareRow},
           {Action::ToBootloader, Qt::Key_F7, firmwareRow},  {Action::WriteSchedule, Qt::Key_F9, scheduleRow},
           {Action::ReadSchedule, Qt::Key_F10, scheduleRow}, {Action::CompareSchedule, Qt::Key_F11, scheduleRow},
           {Action::ReadClock, Qt::Key_F4, clockRow},        {Action::SetClock, Qt::Key_F8, clockRow}};
    for (const Button& b : buttons) {
        auto* button = new QPushButton(ActionTitle(b.action), central);
        button->setShortcut(QKeySequence(b.key));
        button->setToolTip(QKeySequence(b.key).toString());
        // The action is copied into the lambda, because `b` refers to a local array that is gone
        // when the button is clicked.
        connect(button, &QPushButton::clicked, this, [this, a = b.action] { Act(a); });
        b.row->addWidget(button);
        actionButtons_.push_back(button);
    }
    auto* clear = new QPushButton(ClearLeftTitle(), central);
    connect(clear, &QPushButton::clicked, this, [this] {
        bench_.model().ClearAway();
        // Row removal is not among the model's signals connected below, so the labels are
        // refreshed here by hand.
        updateLabels();
    });
    clockRow->addWidget(clear);
    auto* lineRow = new QHBoxLayout;
    lineSwitch_ = new QCheckBox(LineModeTitle(), central);
    lineAction_ = new QComboBox(central);
    // The action travels as the item's data, from which SetLineMode reads it back and by which
    // SetLineAction finds it; the order of the items is therefore free.
    for (const Action a : {Action::Program, Action::WriteSchedule, Action::SetClock})
        lineAction_->addItem(LineActionText(a), int(a));
    lineCount_ = new QLabel(central);
    connect(lineSwitch_, &QCheckBox::toggled, this, [this](bool on) { SetLineMode(on); });
    auto* chooseLog = new QPushButton(ChooseLogTitle(), central);
    connect(chooseLog, &QPushButton::clicked, this, [this] { ChooseLog(); });
    logLabel_ = new QLabel(central);
    logLabel_->setTextFormat(Qt::PlainText);
    logFolder_ = new QPushButton(OpenLogFolderTitle(), central);
    connect(logFolder_, &QPushButton::clicked, this, [this] { OpenLogFolder(); });
    lineRow->addWidget(lineSwitch_);
    lineRow->addWidget(lineAction_);
    lineRow->addWidget(lineCount_, 1);
    lineRow->addWidget(chooseLog);
    lineRow->addWidget(logLabel_, 1);
    lineRow->addWidget(logFolder_);
    layout->addLayout(firmwareRow);
    layout->addLayout(scheduleRow);
    layout->addLayout(clockRow);

    table_ = new QTableView(central);
    table_->setModel(&bench_.model());
    // The view does not take ownership of a column's delegate; the parent passed here deletes it.
    table_->setItemDelegateForColumn(BenchModel::Progress, new ProgressDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setWordWrap(false); // a long outcome is elided; its tooltip holds it whole
    // Outcome has no width here, because the last section stretches over what is left.
    const std::pair<int, int> widths[]
        = {{BenchModel::Port, 80},     {BenchModel::Identifier, 105}, {BenchModel::Personality, 95},
           {BenchModel::Version, 75},  {BenchModel::Clock, 90},       {BenchModel::State, 140},
           {BenchModel::Progress, 120}};
    for (const auto& [column, width] : widths)
        table_->setColumnWidth(column, width);
    layout->addWidget(table_, 1);

    // Below the table: line mode, the log and its last visits.
    layout->addLayout(lineRow);
    layout->addWidget(new QLabel(VisitsTitle(), central));
    // The 5 is repeated in the loop below and in showVisit, and VisitColumnTitle has titles for 0
    // to 4; a new column has to be added in all of them.
    visits_ = new QTableWidget(0, 5, central);
    for (int c = 0; c < 5; ++c)
        visits_->setHorizontalHeaderItem(c, new QTableWidgetItem(VisitColumnTitle(c)));
    visits_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    visits_->setSelectionBehavior(QAbstractItemView::SelectRows);
    visits_->verticalHeader()->hide();
    visits_->horizontalHeader()->setStretchLastSection(true);
    visits_->setWordWrap(false);
    for (const auto& [column, width] : {std::pair {0, 150}, {1, 80}, {2, 105}, {3, 170}})
        visits_->setColumnWidth(column, width);
    visits_->setMaximumHeight(160);
    layout->addWidget(visits_);

    statusLabel_ = new QLabel(central);
    layout->addWidget(statusLabel_);
    setCentralWidget(central);
    resize(1240, 650);

    // setModel() gives the view its selection model, so this connection has to come after it. The
    // connections also come after the widgets, since updateLabels touches nearly all of them.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateLabels(); });
    connect(&bench_.model(), &QAbstractItemModel::rowsInserted, this, [this] { updateLabels(); });
    connect(&bench_.model(), &QAbstractItemModel::dataChanged, this, [this] { updateLabels(); });
    connect(&bench_, &Bench::allIdle, this, [this] {
        updateLabels();
        // The second step of a postponed close: closeEvent finds nothing working now and accepts.
        if (closing_)
            close();
    });
    connect(&bench_, &Bench::lineChanged, this, [this] { updateLine(); });
    connect(&bench_, &Bench::visitAdded, this, [this](const bench::StationVisit& v) { showVisit(v); });
    // Said once for the file, after the device's callback has returned.
    connect(&bench_, &Bench::logFailed, this, [this](const bench::LogFault& fault) {
        updateLabels();
        if (logFailureShown_)
            return;
        // Set before the timer fires, so that further faults in between do not queue more boxes.
        // The file name is captured now, because another log may be open by the time the box
        // appears.
        logFailureShown_ = true;
        QTimer::singleShot(0, this, [this, fault, file = bench_.LogFile()] {
            ui_.ShowMessage(this, LogWriteFailedText(file, fault.error, fault.partial));
        });
    });
    updateLabels();
    updateLine();
}

// Starts line mode with the action chosen in the box, or stops it. Programming needs a loaded
// image and writing a schedule needs a file; without them the user gets a message and nothing
// starts. Switching on while it already runs, or while closing, changes nothing.
void StationWindow::SetLineMode(bool on)
{
    if (on && !bench_.LineOn() && !closing_) {
        const auto action = Action(lineAction_->currentData().toInt());
        if (action == Action::Program && !bench_.Image().Loaded())
            ui_.ShowMessage(this, NoImageText());
        else if (action == Action::WriteSchedule && bench_.ScheduleFile().isEmpty())
            ui_.ShowMessage(this, NoScheduleText());
        else
            bench_.StartLine(action);
    } else if (!on)
        bench_.StopLine();
    // Needed after a refusal too: the click has already ticked the box, and this sets it back to
    // what the bench really does.
    updateLine();
}

void StationWindow::SetLineAction(Action action)
{
    // findData() gives -1 for an action that line mode does not offer, and the present choice then
    // stays.
    const int i = lineAction_->findData(int(action));
    if (i >= 0)
        lineAction_->setCurrentIndex(i);
}

QString StationWindow::LineCount() const
{
    return lineCount_->text();
}

void StationWindow::updateLine()
{
    // Without the blocker, setChecked() would emit toggled and call SetLineMode again from within
    // this update.
    const QSignalBlocker blocker(lineSwitch_);
    lineSwitch_->setChecked(bench_.LineOn());
    lineSwitch_->setEnabled(!closing_);
    // The choice is locked while line mode runs, so the box keeps showing the action that was
    // started.
    lineAction_->setEnabled(!bench_.LineOn() && !closing_);
    if (const std::optional<Action> a = bench_.LineAction())
        SetLineAction(*a);
    // The count of the last run stays until the next one starts.
    lineCount_->setText(bench_.LineOn() || bench_.LineDone() + bench_.LineFailed() > 0
                            ? LineCountText(bench_.LineDone(), bench_.LineFailed())
                            : QString());
}

// Hands the file to the bench and rebuilds the list of visits from what the bench then holds,
// whether or not the opening worked. Returns true when there was no fault.
bool StationWindow::OpenLog(const QString& file)
{
    // A new file gets its own single message about a failed write.
    logFailureShown_ = false;
    const bench::LogFault fault = bench_.SetLog(file);
    if (fault)
        ui_.ShowMessage(this, LogOpenFailedText(file, fault.error));
    visits_->setRowCount(0);
    // showVisit puts each visit on top, so the last one that Visits() gives ends in row 0.
    for (const bench::StationVisit& v : bench_.Visits())
        showVisit(v);
    updateLabels();
    return !fault;
}

void StationWindow::ChooseLog()
{
    // Starts beside the current log if there is one, else in the folder of the last image or
    // schedule.
    const QString from = bench_.LogFile().isEmpty() ? folder_ : QFileInfo(bench_.LogFile()).absolutePath();
    if (const std::optional<QString> file = ui_.ChooseLogFile(this, ChooseLogTitle(), from, LogFilter()))
        OpenLog(*file);
}

void StationWindow::OpenLogFolder()
{
    if (!bench_.Logging()) {
        ui_.ShowMessage(this, NoLogText());
        return;
    }
    const QString folder = QFileInfo(bench_.LogFile()).absolutePath();
    if (!ui_.OpenFolder(folder))
        ui_.ShowMessage(this, FolderNotOpenedText(folder));
}

// Newest on top, as many as the bench keeps.
void StationWindow::showVisit(const bench::StationVisit& visit)
{
    const bench::StationRecord& r = visit.record;
    const bool failed = r.result == bench::LogResult::Failed;
    // Whether an identifier exists is decided by the optional, not by its value: an identifier of
    // 0 is shown as "0", not as a dash. A differing comparison is no failure and gets no red
    // background.
    const QString cells[] = {VisitTimeText(visit.time), r.port.isEmpty() ? NoPortText() : r.port,
                             r.id ? QString::number(*r.id) : NoPortText(), VisitActionText(r.command),
                             VisitResultText(failed, r.result == bench::LogResult::Differs)};
    visits_->insertRow(0);
    for (int c = 0; c < 5; ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        if (failed)
            item->setBackground(RowFailure);
        // The table owns the item from here on, which is why the tooltips below are set through
        // item().
        visits_->setItem(0, c, item);
    }
    visits_->item(0, 3)->setToolTip(r.command);
    // What failed as the log holds it.
    visits_->item(0, 4)->setToolTip(failed ? r.error : QString());
    visits_->item(0, 1)->setToolTip(r.path);
    // Trimming after the insertion drops the oldest rows, which are at the bottom.
    while (visits_->rowCount() > Bench::VisitsKept)
        visits_->removeRow(visits_->rowCount() - 1);
}

// Reads the file, asks about a suspect one and gives the bench the outcome. Returns true only when
// the image was taken.
bool StationWindow::LoadImage(const QString& file)
{
    firmware::FirmwareImage image;
    const firmware::ImageLoad load = firmware::LoadFirmwareImage(file, image);
    bool taken = load.status == firmware::ImageStatus::Loaded;
    if (!taken)
        ui_.ShowMessage(this,
                        load.status == firmware::ImageStatus::Empty ? EmptyFileText() : ImageReadErrorText(file, load));
    // A file that is plainly no image is taken only when the user says so.
    else if (load.Suspect())
        taken = ui_.AskYesNo(this, ImageQuestionText(file, load, firmware::ImageMaxLength), ImageQuestionCaption(),
                             /*noByDefault=*/true);
    // The bench is given the emptied image after a refusal as well, so a bad file replaces an
    // earlier good one: programming then asks for an image instead of silently using the old one.
    if (!taken)
        firmware::DropImage(image);
    // The runs that program meanwhile keep the copy they started with.
    bench_.SetImage(image);
    folder_ = QFileInfo(file).absolutePath();
    updateLabels();
    return taken;
}

void StationWindow::ChooseImage()
{
    if (const std::optional<QString> file = ui_.OpenFile(this, ChooseImageTitle(), folder_, ImageFilter()))
        LoadImage(*file);
}

// Like LoadImage, a file that is not taken clears the earlier schedule. Returns true only when the
// table from `file` was taken.
bool StationWindow::LoadSchedule(const QString& file)
{
    const schedule::ScheduleLoad load = schedule::ScheduleLoad::FromFile(file);
    bool taken = false;
    if (load.FileProblem())
        ui_.ShowMessage(this, ScheduleFileProblemText(load));
    else if (load.problem() == schedule::LoadProblem::TooManyLines)
        ui_.ShowMessage(this, TooManyLinesText());
    else {
        // Dropped lines are reported but do not stop the load; a bad line does. One file can
        // therefore bring up two boxes, and `taken` stays false after the second.
        if (load.dropped() > 0)
            ui_.ShowMessage(this, DroppedLinesText(load.dropped()));
        if (load.problem() == schedule::LoadProblem::BadLine)
            ui_.ShowMessage(this, FormatErrorText(load.badLinePlace()));
        // A file without entries empties every device it is written into.
        else
            taken = !load.EmptiesTable()
                || ui_.AskYesNo(this, EmptyScheduleQuestion(), EmptyScheduleCaption(), /*noByDefault=*/true);
    }
    // The file name doubles as the sign that a schedule is chosen: SetLineMode, Act and
    // updateLabels test whether it is empty.
    bench_.SetSchedule(taken ? load.table() : schedule::EmptyScheduleTable(), taken ? file : QString());
    // The old count may stay after a refusal, because the label shows it only when a file is set.
    if (taken)
        scheduleLines_ = int(load.lines().size());
    folder_ = QFileInfo(file).absolutePath();
    updateLabels();
    return taken;
}

void StationWindow::ChooseSchedule()
{
    if (const std::optional<QString> file = ui_.OpenFile(this, ChooseScheduleTitle(), folder_, ScheduleFilter()))
        LoadSchedule(*file);
}

// The keys of the selected rows, or those of all rows when none is selected. Keys are handed on
// rather than indexes because an index shifts when rows are cleared.
std::vector<int> StationWindow::Targets() const
{
    // The set puts the rows in table order, whatever order they were selected in, and keeps each
    // once.
    std::set<int> rows;
    for (const QModelIndex& i : table_->selectionModel()->selectedRows())
        rows.insert(i.row());
    std::vector<int> keys;
    if (rows.empty())
        return bench_.model().Keys();
    for (const int row : rows)
        keys.push_back(bench_.model().Row(row).key);
    return keys;
}

// The common path of the action buttons and their shortcuts. It checks what the action needs from
// the window's side, asks for a folder where one is needed, and starts the work.
void StationWindow::Act(Action action)
{
    if (closing_)
        return;
    if (action == Action::Program && !bench_.Image().Loaded()) {
        ui_.ShowMessage(this, NoImageText());
        return;
    }
    if ((action == Action::WriteSchedule || action == Action::CompareSchedule) && bench_.ScheduleFile().isEmpty()) {
        ui_.ShowMessage(this, NoScheduleText());
        return;
    }
    if (action == Action::ReadSchedule) {
        // The folder is asked for on each reading, with the last one used as the starting point.
        const std::optional<QString> folder = ui_.ChooseFolder(
            this, ChooseFolderTitle(), bench_.ReadFolder().isEmpty() ? folder_ : bench_.ReadFolder());
        // The event loop runs while the dialog is open, so a termination request can set closing_
        // in the meantime; no new work may start after that.
        if (!folder || closing_)
            return;
        bench_.SetReadFolder(*folder);
    }
    // The rows are taken after any box: the bench looks their devices up now.
    bench_.Start(action, Targets());
    updateLabels();
}

// Redraws the labels and the enabled state of the buttons entirely from the bench, the selection
// and closing_. It keeps nothing itself, so an extra call does no harm, and it runs on each change
// of the model's data.
void StationWindow::updateLabels()
{
    const firmware::FirmwareImage& image = bench_.Image();
    imageLabel_->setText(image.Loaded() ? ImageLabel(image.file, image.length) : NoImageText());
    scheduleLabel_->setText(bench_.ScheduleFile().isEmpty() ? NoScheduleText()
                                                            : ScheduleLabel(bench_.ScheduleFile(), scheduleLines_));
    // Zero selected makes TargetsText speak of all rows, which is what Targets would take.
    const int selected = int(table_->selectionModel()->selectedRows().size());
    targetsLabel_->setText(TargetsText(selected, bench_.model().rowCount()));
    if (closing_)
        statusLabel_->setText(StoppingText(bench_.Working()));
    else
        statusLabel_->setText(StatusText(bench_.model().rowCount(), bench_.Working()));
    for (QPushButton* b : actionButtons_)
        b->setEnabled(!closing_);
    // The fault is looked at only while there is a log; a log with a fault shows the fault in
    // place of its name.
    if (!bench_.Logging())
        logLabel_->setText(NoLogText());
    else if (const bench::LogFault f = bench_.LogFault())
        logLabel_->setText(LogWriteFailedText(bench_.LogFile(), f.error, f.partial));
    else
        logLabel_->setText(LogLabel(bench_.LogFile()));
    logFolder_->setEnabled(bench_.Logging());
}

// Stops the devices without asking; used by the termination handler and by closeEvent after a yes.
// Further calls while closing do not stop them again.
void StationWindow::StopAndClose()
{
    if (!closing_) {
        // Set before StopAll, so that an allIdle arriving during that call already finds it. It is
        // not reset here: from now on the window takes no new work.
        closing_ = true;
        bench_.StopAll();
        updateLabels();
        updateLine();
    }
    // With nothing running, no later allIdle can be counted on, so the window closes from here.
    if (bench_.Working() == 0)
        close();
}

// Accepts at once when nothing is working, else keeps the window open and asks whether to stop the
// devices.
void StationWindow::closeEvent(QCloseEvent* event)
{
    if (bench_.Working() == 0) {
        event->accept();
        return;
    }
    // Ignored before the question, so that the window stays both while the box is open and after a
    // no.
    event->ignore();
    if (closing_)
        return; // the devices are stopping; the window closes when they have
    // Asked once; the answer counts for what is running when it is given.
    const bool stop = ui_.AskYesNo(this, CloseQuestion(bench_.Working()), WindowTitle(), /*noByDefault=*/true);
    // StopAndClose may have run through a termination request while the box was open; the stop is
    // then already under way, whatever the answer.
    if (!stop || closing_)
        return;
    StopAndClose();
}

} // namespace station
