// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Report.h"
#include "cli/FileReasons.h"
#include "cli/StationLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace cli {

namespace {

// Characters that a terminal acts on or that change how the text around
// them is shown, rather than being shown themselves.
bool isControl(char32_t c)
{
    if (c < 0x7F)
        return c < 0x20; // no printable ASCII character is a format character or a separator
    // This range starts at DEL (0x7F), which the test above leaves out, and goes on through the C1
    // controls.
    if (c <= 0x9F)
        return true;
    // Catches, for example, the right-to-left override U+202E and the line separator U+2028, which
    // could make a file name read as something else.
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Format || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

QString escaped(char32_t c)
{
    switch (c) {
    case '\n': return QStringLiteral("\\n");
    case '\r': return QStringLiteral("\\r");
    case '\t': return QStringLiteral("\\t");
    case 0x1B: return QStringLiteral("\\e");
    default: break;
    }
    if (c < 0x80)
        return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
}

QString bar(int percent, int width)
{
    // Rounds down, so the bar is full only at 100: 99 % of 40 cells fills 39.
    const int filled = percent * width / 100;
    return QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('-'));
}

QString idText(const std::optional<uint32_t>& id, const QString& unknown)
{
    return id ? QString::number(*id) : unknown;
}

QString resultWord(const Row& r)
{
    return !r.ok ? QStringLiteral("FAILED") : r.cells.result.isEmpty() ? QStringLiteral("ok") : r.cells.result;
}

} // namespace

QString RedoName(const Row& r, const std::vector<Row>& rows)
{
    // Both counts include the row itself, so more than 1 means that another row shares the value.
    // Rows without an identifier are no twins of each other.
    const auto twin = std::count_if(rows.begin(), rows.end(), [&r](const Row& o) { return o.id && o.id == r.id; }) > 1;
    const auto portShared
        = std::count_if(rows.begin(), rows.end(), [&r](const Row& o) { return o.port == r.port; }) > 1;
    // The identifier comes first, then the port, and the path only when neither singles out the
    // device. Two rows that both report 7 on different ports are each named by usb: and their
    // port.
    if (r.id && !twin)
        return QString::number(*r.id);
    if (!r.port.isEmpty() && !portShared)
        return QStringLiteral("usb:") + r.port;
    return r.path;
}

QJsonObject Report::rowJson(const Row& r)
{
    // Starts from the command's own fields, so the common ones set below win where a key is the
    // same.
    QJsonObject o = r.json;
    o[QStringLiteral("path")] = r.path;
    o[QStringLiteral("result")] = r.ok ? resultWord(r) : QStringLiteral("failed");
    // Kept to tenths of a second: 12.34 becomes 123 tenths, then 12.3.
    o[QStringLiteral("seconds")] = qRound(r.seconds * 10) / 10.0;
    // A double holds every 32-bit identifier exactly. A missing identifier or port is written as
    // null, so the key is there in every row.
    o[QStringLiteral("id")] = r.id ? QJsonValue(double(*r.id)) : QJsonValue();
    o[QStringLiteral("port")] = r.port.isEmpty() ? QJsonValue() : QJsonValue(r.port);
    if (!r.ok)
        o[QStringLiteral("error")] = r.error;
    return o;
}

QString Report::rowLine(const Row& r, bool colour)
{
    // Negative widths pad on the right and never cut, so a long path pushes the rest of its line
    // along. Table's heading uses the same widths and must change with these.
    QString line = QStringLiteral("%1  %2  %3  %4  %5")
                       .arg(Printable(r.path), -24)
                       .arg(r.port.isEmpty() ? QStringLiteral("-") : Printable(r.port), -12)
                       .arg(idText(r.id, QStringLiteral("unread")), -11)
                       .arg(resultWord(r), -7)
                       .arg(r.seconds, 7, 'f', 1);
    if (!r.ok)
        line += QStringLiteral("  ") + Printable(r.error);
    else if (!r.cells.detail.isEmpty())
        line += QStringLiteral("  ") + Printable(r.cells.detail);
    // Added after the padding and escaping, so the colour codes neither count towards a column's
    // width nor get escaped. A row that is ok but differs is red as well.
    if (colour)
        line = (r.ok && !r.cells.differs ? QStringLiteral("\033[32m") : QStringLiteral("\033[31m")) + line
            + QStringLiteral("\033[0m");
    return line;
}

void Report::LogRow(const Row& r)
{
    if (log_)
        log_->Append(r);
}

void Report::RowDone(const Row& r)
{
    // The log gets the row first, so it is there even when standard output fails.
    LogRow(r);
    EndProgress();
    if (json_)
        write(QJsonDocument(rowJson(r)).toJson(QJsonDocument::Compact) + '\n');
    else
        write(rowLine(r, Colour()).toUtf8() + '\n');
}

QString Printable(const QString& text)
{
    // Most texts hold nothing to escape (and no surrogate, which the text's
    // characters below would turn into U+FFFD when unpaired): as they are.
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate() || isControl(c.unicode()); }))
        return text;
    QString out;
    out.reserve(text.size());
    // Goes by code points, not UTF-16 units, so a character made of a surrogate pair is tested and
    // copied whole.
    for (const char32_t c : text.toUcs4()) {
        if (isControl(c))
            out += escaped(c);
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// Quotes a word for pasting into a shell, in the plainest form that works: as it is, in single
// quotes, or as $'...' when it holds control characters.
QString ShellWord(const QString& word)
{
    // An empty word does not match, so it goes on to the quoted form and stays visible as ''.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=,+@%-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    const QList<uint> codes = word.toUcs4();
    if (std::none_of(codes.begin(), codes.end(), [](uint c) { return isControl(c); })) {
        QString quoted = word;
        // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped one
        // and opens them again: it's becomes 'it'\''s'.
        return QLatin1Char('\'') + quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    }
    // The $'...' form is understood by bash and similar shells. Escape is spelled \x1b here
    // instead of \e, and characters from 0x80 up take eight digits, so U+202E becomes \U0000202e
    // and a digit after it is not swallowed.
    QString out = QStringLiteral("$'");
    for (const uint c : codes) {
        if (c == '\\' || c == '\'')
            out += QLatin1Char('\\') + QChar(c);
        else if (isControl(c))
            out += c < 0x80 ? escaped(c).replace(QStringLiteral("\\e"), QStringLiteral("\\x1b"))
                            : QStringLiteral("\\U%1").arg(c, 8, 16, QLatin1Char('0'));
        else {
            const char32_t ch = c;
            out += QString::fromUcs4(&ch, 1);
        }
    }
    return out + QLatin1Char('\'');
}

bool Report::Colour()
{
    // NO_COLOR (set and not empty) and a dumb terminal ask for none.
    return isatty(fileno(stdout)) && qEnvironmentVariable("NO_COLOR").isEmpty()
        && qEnvironmentVariable("TERM") != QLatin1String("dumb");
}

Report::Report(bool json, bool quiet) : json_(json)
{
    const bool shown = !quiet && !json;
    // A dumb terminal cannot redraw a line: it gets the plain lines a log does.
    const bool dumb = qEnvironmentVariable("TERM") == QLatin1String("dumb");
    // Progress goes to stderr, so that stream decides how it looks, even with stdout redirected.
    // At most one of terminal_ and plain_ is set; with --quiet or --json neither is, and nothing
    // is drawn.
    terminal_ = shown && isatty(fileno(stderr)) && !dumb;
    plain_ = shown && !terminal_;
    winsize size {};
    if (terminal_ && ::ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0)
        columns_ = size.ws_col;
}

bool Report::write(const QByteArray& bytes)
{
    // The first failure is kept and later output is dropped, so nothing is printed after a gap;
    // Finish turns the failure into the exit status.
    if (writeError_ != 0)
        return false;
    // Cleared so that an old error is not taken for this one; EIO stands in when the failed call
    // sets none.
    errno = 0;
    const size_t written = fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    if (written != size_t(bytes.size()) || fflush(stdout) != 0) {
        writeError_ = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

void Report::Error(const QString& text)
{
    // Ends a bar still being drawn, or the message would run on from it on the same line.
    EndProgress();
    fprintf(stderr, "kd718: %s\n", Printable(text).toUtf8().constData());
}

void Report::Detail(const QString& text)
{
    fprintf(stderr, "  %s\n", Printable(text).toUtf8().constData());
}

void Report::Line(const QString& text)
{
    write(Printable(text).toUtf8() + '\n');
}

void Report::Data(const QByteArray& bytes)
{
    write(bytes);
}

void Report::Document(const QJsonDocument& document)
{
    // The first document wins, so a run prints one JSON document at most.
    if (documentDone_)
        return;
    documentDone_ = true;
    // Printed by Finish, once the exit status can no longer change.
    document_ = document;
}

void Report::Outcome(int status, const QString& message, QJsonObject extra)
{
    EndProgress();
    // A failure's message goes to stderr with --json too, as well as into the document.
    if (status != 0)
        Error(message);
    if (json_) {
        // A command may bring its own result word, which is kept; status and message are always
        // set here.
        if (!extra.contains(QStringLiteral("result")))
            extra[QStringLiteral("result")] = status == 0 ? QStringLiteral("ok") : QStringLiteral("failed");
        extra[QStringLiteral("status")] = status;
        extra[QStringLiteral("message")] = message;
        Document(QJsonDocument(extra));
    } else if (status == 0 && !message.isEmpty()) {
        Line(message);
    }
}

bool Report::plainStep(const QString& key, const QString& phase, int percent)
{
    // A line at each phase and every 10 %.
    const QString step = phase + QLatin1Char(' ') + QString::number(percent / 10);
    // The key keeps devices apart, so one does not silence another in the same phase. 42 % and 47
    // % give the same step, and 50 % prints again.
    if (plainSteps_.value(key) == step)
        return false;
    plainSteps_[key] = step;
    return true;
}

void Report::DrawOne(const QString& phase, int percent)
{
    if (plain_) {
        if (plainStep(QString(), phase, percent))
            fprintf(stderr, "kd718: %s %d%%\n", Printable(phase).toUtf8().constData(), percent);
        return;
    }
    if (!terminal_)
        return;
    // As wide as the terminal: the phase, the bar and the percentage.
    const int width = columns_ > 0 ? std::clamp(columns_ - 19, 10, 200) : 40;
    fprintf(stderr, "\r%-10s [%s] %3d%%", Printable(phase).toUtf8().constData(), qPrintable(bar(percent, width)),
            percent);
    fflush(stderr);
    drawn_ = 1;
    several_ = false;
}

void Report::DrawMany(const std::vector<ProgressLine>& lines)
{
    if (plain_) {
        for (const ProgressLine& l : lines)
            if (l.state != QLatin1String("done") && l.state != QLatin1String("FAILED")
                && l.state != QLatin1String("waiting") && plainStep(l.path, l.state, l.percent))
                fprintf(stderr, "kd718: %s (%s): %s %d%%\n", Printable(l.path).toUtf8().constData(),
                        qPrintable(idText(l.id, QStringLiteral("?"))), Printable(l.state).toUtf8().constData(),
                        l.percent);
        return;
    }
    if (!terminal_)
        return;
    // Goes back up over the lines drawn last time, one per device, so they are overwritten in
    // place. After a single bar there is no such block to return to.
    if (drawn_ > 0 && several_)
        fprintf(stderr, "\033[%dA", drawn_);
    // The fixed columns take 40, and 10 are left for the state: 80 columns give a bar of 30. A
    // line that wraps would upset the count of lines to move up.
    const int width = columns_ > 0 ? std::clamp(columns_ - 50, 10, 200) : 30;
    for (const ProgressLine& l : lines)
        fprintf(stderr, "\r\033[K%-20s %-10s [%s] %3d%% %s\n", Printable(l.path).toUtf8().constData(),
                qPrintable(idText(l.id, QStringLiteral("?"))), qPrintable(bar(l.percent, width)), l.percent,
                Printable(l.state).toUtf8().constData());
    fflush(stderr);
    drawn_ = int(lines.size());
    several_ = true;
}

void Report::EndProgress()
{
    // A single bar is left without a line end, while the lines of several devices each have one
    // already.
    if (drawn_ > 0 && !several_)
        fputc('\n', stderr);
    // With nothing counted as drawn, the next progress starts below the text printed since, not
    // over it.
    drawn_ = 0;
}

int Report::Table(const std::vector<Row>& rows, const QStringList& words, const std::function<void()>& notes)
{
    EndProgress();
    int failed = 0, differing = 0;
    for (const Row& r : rows) {
        failed += !r.ok;
        // Counts only devices that worked but whose result differs; they make the exit status 1
        // without being listed as failed or for redoing.
        differing += r.ok && r.cells.differs;
    }
    if (json_) {
        QJsonArray array;
        for (const Row& r : rows)
            array.append(rowJson(r));
        Document(QJsonDocument(array));
    } else {
        const bool colour = Colour();
        for (const Row& r : rows) {
            // Longer results come before the table, each under its device's name; failed rows show
            // only their error, in the table.
            if (!r.ok || r.cells.lines.isEmpty())
                continue;
            Line(QStringLiteral("%1 (%2):").arg(r.path, idText(r.id, QStringLiteral("identifier unread"))));
            for (const QString& line : r.cells.lines)
                Line(line);
            write("\n");
        }
        write(QStringLiteral("%1  %2  %3  %4  %5\n")
                  .arg(QStringLiteral("PATH"), -24)
                  .arg(QStringLiteral("PORT"), -12)
                  .arg(QStringLiteral("IDENTIFIER"), -11)
                  .arg(QStringLiteral("RESULT"), -7)
                  .arg(QStringLiteral("SECONDS"))
                  .toUtf8());
        for (const Row& r : rows)
            write(rowLine(r, colour).toUtf8() + '\n');
    }
    if (notes)
        notes();
    if (failed == 0 && differing == 0)
        Error(rows.size() == 1 ? QStringLiteral("1 device done")
                               : QStringLiteral("all %1 devices done").arg(rows.size()));
    if (failed == 0)
        return differing == 0 ? 0 : 1;
    Error(QStringLiteral("%1 of %2 devices failed").arg(failed).arg(rows.size()));
    // Each failed device as RedoName names it.
    QStringList redo {QStringLiteral("kd718")};
    for (const Row& r : rows) {
        if (r.ok)
            continue;
        const QString name = RedoName(r, rows);
        // Rows that end up with the same name are asked for once.
        if (!redo.contains(name))
            redo << QStringLiteral("--device") << name;
    }
    redo << words;
    // Quoted last, so that device names and the command's own words both survive being pasted into
    // a shell.
    for (QString& w : redo)
        w = ShellWord(w);
    Error(QStringLiteral("redo only those: ") + redo.join(QLatin1Char(' ')));
    return 1;
}

int Report::Finish(int status)
{
    if (documentDone_ && !documentWritten_) {
        // A second call prints no second document.
        documentWritten_ = true;
        // The table's array gives an empty object here, so the correction below leaves it alone;
        // only an outcome's status and result are brought up to date.
        QJsonObject o = document_.object();
        // The command's outcome changed after it was reported (a replay that
        // ended early, a trace that could not be written).
        if (document_.isObject() && o.contains(QStringLiteral("status"))
            && o.value(QStringLiteral("status")) != status) {
            o[QStringLiteral("status")] = status;
            if (status != 0)
                o[QStringLiteral("result")] = QStringLiteral("failed");
            document_.setObject(o);
        }
        write(document_.toJson(QJsonDocument::Compact) + '\n');
    }
    // Catches output still held in the buffer, whose failure would otherwise show only after the
    // status was settled.
    if (writeError_ == 0 && fflush(stdout) != 0)
        writeError_ = errno != 0 ? errno : EIO;
    if (writeError_ == 0)
        return status;
    Error(QStringLiteral("standard output could not be written (%1); what kd718 printed there is incomplete")
              .arg(English(os::FileFailure::ReadFailed, writeError_)));
    // Takes the place of whatever status came in, a failure's too.
    return 4;
}

} // namespace cli
