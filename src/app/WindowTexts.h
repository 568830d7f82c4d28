// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every text the window shows, in Russian, as the device's tool has always
// worded it. The libraries below give data (what failed, its numbers, paths
// and the system's error text); only this file turns it into words.
#include "firmware/ImageFile.h"
#include "os/Files.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFileLoad.h"

#include <QString>

#include <cstdint>

namespace app {

// A button's caption and its hint.
struct ButtonText {
    QString text;
    QString hint;
};

// --- the window and its panels ---
QString BalloonTitle();
QString NoDevPanelHint();
QString NoDevLine1();
QString NoDevLine2();
QString UnattendedWaitText();     // an unattended run waits for a KD718
ButtonText UpdateProgramButton(); // PanelAppRunUpdate and its twin on the waiting panel
QString BootPanelTitle();
QString ImageFileLabel();
QString ImageFileHint();
ButtonText LoadImageButton();
ButtonText ProgramButton();
ButtonText SkipButton();
QString AppPanelTitle();
QString ClockNotReadText();
ButtonText ReadClockButton();
ButtonText SetClockButton();
ButtonText ReadScheduleButton();
ButtonText WriteScheduleButton();
ButtonText ToBootloaderButton();
// The caption of "Обновить" after a start command that failed.
QString StartFailedCaption();

// --- the identified device ---
QString VersionText(int32_t version); // the firmware version, or the demo's for 0
QString VersionNotReadText();
QString IdentifierText(uint32_t id); // decimal and hex, or the demo's for 0
QString IdentifierNotReadText();
// A KD718 whose node may not be opened, and where the udev rule is described.
QString AccessProblemText(const QString& node, const QString& guide);

// --- the single-instance marker ---
QString AnotherInstanceText();
QString MarkerFailedText(const QString& failure);

// --- files ---
// The reason alone: the system's text for an open or read, else what the
// name is instead of a regular file.
QString FileReasonText(os::FileFailure failure, int systemError);
// A file that could not be read: its name, then the reason on a line of its own.
QString ReadFailureText(const QString& path, os::FileFailure failure, int systemError);

// --- the firmware image ---
QString ImageFilter();
QString NoImageText();   // "Обновить" without a loaded image
QString EmptyFileText(); // the file has no bytes
QString ImageReadErrorText(const QString& fileName, const firmware::ImageLoad& load);
// What is wrong with a suspect file, one line for each problem.
QString ImageProblemsText(const firmware::ImageLoad& load, int limit);
// The Yes/No question for a suspect file, and its caption.
QString ImageQuestionText(const QString& fileName, const firmware::ImageLoad& load, int limit);
QString ImageQuestionCaption();

// --- the clock ---
// The host's year lies outside what the device's two year digits hold.
QString ClockYearOutOfRangeText(int year);

// --- the schedule ---
QString ScheduleFilter();
// A save that failed, naming the file and the reason; empty for one that worked.
QString SaveFailureText(const schedule::ScheduleSave& save);
// A file that gives no lines at all (ScheduleLoad::FileProblem()), naming
// the file and the reason; empty for any other load.
QString ScheduleFileProblemText(const schedule::ScheduleLoad& load);
// The messages of a write, in the order in which they can appear.
QString TooManyLinesText();
QString DroppedLinesText(int dropped);
QString FormatErrorText(int lineNumber);
QString EmptyScheduleQuestion();
QString EmptyScheduleCaption();

// --- the self-update ---
QString UpdateAvailableText();
QString UpdateQuestionCaption();
QString UpdateDownloadedBalloon();
QString UpdateDownloadedText(const QString& savedCopy);
QString UpdateNotAuthenticText();
QString UpdateInterruptedText();
// The saved copy could not be started, or not made; the program goes on.
QString HandOverStartFailedText(const QString& file);
QString HandOverCopyFailedText(const QString& file, os::FileFailure failure, int systemError);

// --- Qt's own texts ---
// The button "OK" of message boxes, which Qt's translation leaves in Latin letters.
QString OkButtonText();

} // namespace app
