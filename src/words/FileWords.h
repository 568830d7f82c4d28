// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Russian words that both windows (KD718.exe and kd718-station) say of
// files and of the single-instance marker, worded from the libraries' data.
#include "firmware/ImageFile.h"
#include "os/Files.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFileLoad.h"

#include <QString>

namespace words {

// --- the single-instance marker ---
QString MarkerFailedText(const QString& failure);

// --- files ---
// The reason alone: the system's text for an open or read, else what the
// name is instead of a regular file.
QString FileReasonText(os::FileFailure failure, int systemError);
// A file that could not be read: its name, then the reason on a line of its own.
QString ReadFailureText(const QString& path, os::FileFailure failure, int systemError);

// --- the firmware image ---
QString NoImageText();   // "Обновить" without a loaded image
QString EmptyFileText(); // the file has no bytes
QString ImageReadErrorText(const QString& fileName, const firmware::ImageLoad& load);
// What is wrong with a suspect file, one line for each problem.
QString ImageProblemsText(const firmware::ImageLoad& load, int limit);
// The Yes/No question for a suspect file, and its caption.
QString ImageQuestionText(const QString& fileName, const firmware::ImageLoad& load, int limit);
QString ImageQuestionCaption();

// --- the schedule ---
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

} // namespace words
