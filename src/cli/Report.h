// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Everything kd718 prints: messages on stderr, data and results on stdout,
// the progress block, the table of a run on several devices, JSON.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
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
};

// One device's line of the progress block.
struct ProgressLine {
    QString path;
    std::optional<uint32_t> id;
    int percent = 0;
    QString state; // the phase, "done" or "FAILED"
};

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
    // place); only on a terminal, and not with --quiet or --json.
    void DrawOne(const QString& phase, int percent);
    void DrawMany(const std::vector<ProgressLine>& lines);
    void EndProgress();

    // The end of a run on several devices: the table (or JSON array), how
    // many failed and the command that redoes only those (each by its
    // identifier; by its port where another row has that identifier). Its
    // status.
    // `notes` (when given) runs between the table and the summary.
    int Table(const std::vector<Row>& rows, const QStringList& words, const std::function<void()>& notes = {});

    // The exit status once everything is out: prints the JSON document; a
    // write to stdout that failed or fell short is status 4, with a message.
    int Finish(int status);

private:
    bool write(const QByteArray& bytes);

    bool json_;
    bool terminal_;
    bool documentDone_ = false; // --json: the one document is given
    bool documentWritten_ = false;
    QJsonDocument document_;
    int drawn_ = 0;             // progress lines on the screen
    bool several_ = false;      // the progress block has one line per device
    int writeError_ = 0;        // errno of the first failed write to stdout
};

} // namespace cli
