// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every text the window shows, in Russian, as the device's tool has always
// worded it. The libraries below give data (what failed, its numbers, paths
// and the system's error text); only this file turns it into words.
#include "firmware/ImageFile.h"
#include "words/FileWords.h"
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
using words::MarkerFailedText;

// --- files ---
// The reason alone: the system's text for an open or read, else what the
// name is instead of a regular file.
using words::FileReasonText;
// A file that could not be read: its name, then the reason on a line of its own.
using words::ReadFailureText;

// --- the firmware image ---
QString ImageFilter();
using words::EmptyFileText;
using words::ImageReadErrorText;
using words::NoImageText;
// What is wrong with a suspect file, one line for each problem.
using words::ImageProblemsText;
// The Yes/No question for a suspect file, and its caption.
using words::ImageQuestionCaption;
using words::ImageQuestionText;

// --- the clock ---
// The host's year lies outside what the device's two year digits hold.
QString ClockYearOutOfRangeText(int year);

// --- the schedule ---
QString ScheduleFilter();
// A save that failed, naming the file and the reason; empty for one that worked.
using words::SaveFailureText;
// A file that gives no lines at all (ScheduleLoad::FileProblem()), naming
// the file and the reason; empty for any other load.
using words::ScheduleFileProblemText;
// The messages of a write, in the order in which they can appear.
using words::DroppedLinesText;
using words::EmptyScheduleCaption;
using words::EmptyScheduleQuestion;
using words::FormatErrorText;
using words::TooManyLinesText;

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
