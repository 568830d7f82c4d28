// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every text of the bench window, in Russian, worded from the data of the
// core's results (step, cause, page, word), never from their English.
#include "device/Identification.h"
#include "device/Result.h"
#include "firmware/FlashRun.h"
#include "firmware/ImageFile.h"
#include "os/Files.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFileLoad.h"
#include "words/FileWords.h"

#include <QString>

#include <optional>

namespace station {

enum class Action {
    Program,
    ToApplication,
    ToBootloader,
    SetClock,
    ReadClock,       // the clock's offset from the host's
    WriteSchedule,   // the bench's schedule file into each device
    ReadSchedule,    // each device's schedule into the bench's folder, <identifier>.shd
    CompareSchedule, // each device's schedule against the bench's file
};

// Why an action was not started on a device.
enum class Refusal {
    Twin,         // another present device reports the same identifier
    NoIdentifier, // the device cannot be followed across a restart
    WrongMode,    // the action needs the other personality (or the mode is unknown)
    SaveFailed,   // the schedule read could not be saved (detail: SaveFailureText)
};

QString WindowTitle(); // "KD718 — стенд"
QString ColumnTitle(int column);
QString ClearLeftTitle(); // the button that drops the rows of unplugged devices
QString StatusText(int devices, int working);
QString NoPortText(); // "—"
QString ModeText(device::Mode mode);
QString IdleText();
QString DoneText();
QString FailedText();
QString LeftText(); // a greyed row: the device is not attached
QString UnidentifiedText();
QString PhaseText(firmware::FlashPhase phase);
QString ClockPhaseText();
QString SwitchPhaseText(device::Mode target);
QString ActionTitle(Action action); // the buttons
QString SchedulePhaseText(bool reading);
QString ClockReadPhaseText();
// The clock's distance from the host's: "+3 с", "−125 с"; or that it holds
// no valid date and time.
QString OffsetText(std::optional<qint64> seconds);
QString ClockReadText(const QString& clock, std::optional<qint64> seconds);
QString ScheduleSavedText(const QString& file);
QString ScheduleWrittenText();
QString ScheduleSameText(const QString& file);
QString ScheduleDiffersText(const QString& file, int entries, int first);
QString ScheduleLabel(const QString& file, int lines);
QString NoScheduleText();
QString ScheduleFilter();
QString ChooseScheduleTitle();
QString ChooseFolderTitle();
using words::EmptyScheduleCaption;
using words::EmptyScheduleQuestion;
// A schedule file that gives no lines (ScheduleLoad::FileProblem()), naming
// the file and the reason; empty for any other load.
using words::ScheduleFileProblemText;
// The messages of a schedule load, as the window words them.
using words::DroppedLinesText;
using words::FormatErrorText;
using words::TooManyLinesText;
// A schedule read that could not be saved, naming the file and the reason.
using words::SaveFailureText;

// The outcome of an action in words.
QString SuccessText(Action action, int version, const QDateTime& clock);
QString AlreadyText(device::Mode mode);
QString RefusalText(Refusal refusal, const QString& detail);
// "стр. 16, слово 25: устройство не ответило".
QString FailureText(const device::Result& result);
QString UnidentifiedReason(const device::Result& result);

// The file chosen for the bench.
QString ImageLabel(const QString& file, int length); // "Файл: … (N байт)"
using words::NoImageText;
QString ImageFilter();
QString ChooseImageTitle();
// A firmware file that gives no image, and the question for a suspect one,
// as the window words them.
using words::EmptyFileText;
using words::ImageQuestionCaption;
using words::ImageQuestionText;
using words::ImageReadErrorText;
QString TargetsText(int selected, int all);

// Line mode: an action on every device as it is plugged in.
QString LineModeTitle();                     // the switch, before the choice of action
QString LineActionText(Action action);       // the choice: "программировать", ...
QString LineCountText(int done, int failed); // "готово N, ошибок M"

// The station log and its last visits.
QString ChooseLogTitle(); // "Журнал…"
QString LogFilter();
QString OpenLogFolderTitle();
QString LogLabel(const QString& file);
QString NoLogText();
// The log could not be opened, or not all of it written: the system's reason
// (`error`), or a line written only in part.
QString LogOpenFailedText(const QString& file, int error);
QString LogWriteFailedText(const QString& file, int error, bool partial);
QString FolderNotOpenedText(const QString& folder);
QString VisitsTitle();
QString VisitColumnTitle(int column); // time, port, identifier, action, outcome
// What a log line's kd718 command did, in words ("flash …": программирование).
QString VisitActionText(const QString& command);
QString VisitResultText(bool failed, bool differs);
QString VisitTimeText(const QDateTime& time); // local time

// Closing and the single-instance marker.
QString CloseQuestion(int working);
QString StoppingText(int working);
QString AnotherProgramText();
using words::MarkerFailedText;

} // namespace station
