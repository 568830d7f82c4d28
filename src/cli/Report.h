// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Everything kd718 prints: messages on stderr, data and results on stdout,
// the progress block, the table of a run on several devices, JSON.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace cli {

// The text with every control character (and every invisible format
// character, which can reorder what the terminal shows) written as an
// escape: \n, \r, \t, \e, \xHH or \u{HHHH}. A file name or a line read from
// a file can then neither forge a line nor steer the terminal.
QString Printable(const QString& text);

// The word as a shell reads it back: plain, in single quotes, or in $'...'
// with escapes when it holds control characters.
QString ShellWord(const QString& word);

// What a command that reads adds to its device's row.
struct TableCells {
    QString result;       // shown instead of "ok"
    QString detail;       // after SECONDS: what it read
    QStringList lines;    // above the table (or before the outcome of one device), under the device
    bool differs = false; // it does not hold what it was compared with: the status is 1
};

// One device of a run on several devices.
struct Row {
    QString path;
    std::optional<uint32_t> id;
    QString port; // its USB port, empty when unknown
    bool ok = false;
    double seconds = 0;
    QString error; // why it failed
    TableCells cells;
    QJsonObject json; // the command's fields, added to the row's JSON
    // For the station log: the firmware versions the device reported when
    // the command began and when it ended, and what failed and why.
    std::optional<int> versionBefore;
    std::optional<int> versionAfter;
    QString step;
    QString reason;
};

// One device's line of the progress block.
struct ProgressLine {
    QString path;
    std::optional<uint32_t> id;
    int percent = 0;
    QString state; // the phase, "done" or "FAILED"
};

// How a command line names the device of `row` again: by its identifier,
// which survives a replug and a restart; by its USB port when another of
// `rows` reports that identifier too, or it is unknown; else by its path.
QString RedoName(const Row& row, const std::vector<Row>& rows);

class StationLog;

class Report {
public:
    Report(bool json, bool quiet);

    bool Json() const { return json_; }

    // stderr: "kd718: text".
    void Error(const QString& text);
    // stderr: an indented line under a message (a device of a list).
    void Detail(const QString& text);
    // stdout: a line for a person.
    void Line(const QString& text);
    // stdout: data as it is (a schedule).
    void Data(const QByteArray& bytes);
    // stdout: one JSON document on one line, the first one given; printed
    // by Finish, after the last change of the exit status (an object's
    // "status" is then the exit status).
    void Document(const QJsonDocument& document);

    // An outcome of the whole command that has no table: a success's text
    // on stdout, a failure's on stderr; with --json one object on stdout
    // with "result" (unless `extra` has one), "status" and "message" (and
    // `extra`).
    void Outcome(int status, const QString& message, QJsonObject extra = {});

    // The progress of one device, or of several (one line each, redrawn in
    // place, as wide as the terminal); not with --quiet or --json. When
    // stderr is no terminal (or TERM=dumb): plain lines at each phase and
    // every 10 %, for a station's log.
    void DrawOne(const QString& phase, int percent);
    void DrawMany(const std::vector<ProgressLine>& lines);
    void EndProgress();

    // The end of a run on several devices: the table (or JSON array), how
    // many failed and the command that redoes only those (each by its
    // identifier; by its port where another row has that identifier). Its
    // status.
    // `notes` (when given) runs between the table and the summary.
    int Table(const std::vector<Row>& rows, const QStringList& words, const std::function<void()>& notes = {});

    // --log: a device's row goes into the station log as the device is done
    // (LogRow, and line mode's RowDone).
    void SetLog(StationLog* log) { log_ = log; }
    void LogRow(const Row& row);

    // Line mode: one device's row as it finishes, a line of the table (a
    // JSON line with --json).
    void RowDone(const Row& row);

    // The exit status once everything is out: prints the JSON document; a
    // write to stdout that failed or fell short is status 4, with a message.
    int Finish(int status);

private:
    bool write(const QByteArray& bytes);
    static QJsonObject rowJson(const Row& row);
    static QString rowLine(const Row& row, bool colour);

    // Colours on stdout: a terminal, and neither NO_COLOR nor TERM=dumb.
    static bool Colour();
    // A progress line is due (a new phase, or another 10 %).
    bool plainStep(const QString& key, const QString& phase, int percent);

    bool json_;
    bool terminal_ = false; // progress drawn in place on stderr
    bool plain_ = false;    // progress as plain lines (stderr is no terminal)
    int columns_ = 0;       // the terminal's width, 0 when unknown
    QMap<QString, QString> plainSteps_;
    bool documentDone_ = false; // --json: the one document is given
    bool documentWritten_ = false;
    StationLog* log_ = nullptr;
    QJsonDocument document_;
    int drawn_ = 0;        // progress lines on the screen
    bool several_ = false; // the progress block has one line per device
    int writeError_ = 0;   // errno of the first failed write to stdout
};

} // namespace cli
