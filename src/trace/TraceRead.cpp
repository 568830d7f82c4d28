// SPDX-License-Identifier: GPL-3.0-or-later
// Reading traces: one pass over each line, straight into an event, from a
// stream read piece by piece (the text as a whole is never held).
#include "trace/TraceFile.h"
#include "os/Files.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <vector>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace trace {

namespace {

// Reads a trace, plain or gzip-compressed, into a list of checked events. ReadTrace passes the
// unpacked bytes in pieces to TraceParser::Feed, which cuts them into lines; ParseTrace does the
// same with text in memory. Line::Parse checks the JSON syntax and fills one Value slot per key.
// The first line that is not blank must be the header, and each later one is checked and appended
// as an event. Values point into the line's text, so they are used before that buffer changes. The
// first error drops the events and stops the reading; a trace cut short at its end only gets a
// warning.
constexpr int MaxReportBytes = 64;

// The keys of the format. A line is read into one slot per key.
enum Key : uint8_t {
    // The first seven values equal those of Event::Kind, KSet and Event::Set both being 4, and
    // event() casts between them. Each value is also a bit number in the masks seen_ and allowed.
    KArrive,
    KRemove,
    KOpen,
    KClose,
    KSet,
    KGet,
    KPause, // the kinds, in Event::Kind's order
    KT,
    KUs,
    KPath,
    KVendor,
    KProduct,
    KData,
    KId,
    KOk,
    KErrno,
    KClosed,
    KMs,
    KHeader,
    KProgram,
    KVersion,
    // Now 21. The masks are 32 bits wide, so there may be at most 32 keys.
    KeyCount,
};

// Indexed by Key, so both lists must keep the same order. A key added without a name here would
// leave a null pointer for keyOf to pass to strlen.
constexpr const char* KeyNames[KeyCount] = {
    "arrive",  "remove", "open", "close", "set",   "get",    "pause", "t",           "us",      "path",    "vendor",
    "product", "data",   "id",   "ok",    "errno", "closed", "ms",    "kd718_trace", "program", "version",
};

int keyOf(const char* p, qsizetype n)
{
    // The common keys first, by their first letter.
    auto is = [p, n](int k) {
        // The length is compared first, since the key in the line has no terminating zero.
        return std::strlen(KeyNames[k]) == size_t(n) && std::memcmp(KeyNames[k], p, size_t(n)) == 0;
    };
    if (n == 0)
        return -1;
    // Each of these letters starts just one key, so a mismatch is final. A new key with such a
    // first letter must be tried in its case too, or it is reported as unknown.
    switch (p[0]) {
    case 't': return is(KT) ? KT : -1;
    case 'u': return is(KUs) ? KUs : -1;
    case 'd': return is(KData) ? KData : -1;
    case 's': return is(KSet) ? KSet : -1;
    case 'g': return is(KGet) ? KGet : -1;
    default: break;
    }
    for (int k = 0; k < KeyCount; ++k)
        if (is(k))
            return k;
    return -1;
}

// One parsed value. It copies no text: begin and size point into the line, so it is valid only as
// long as the line's buffer. None means that the key was not given.
struct Value {
    enum Type : uint8_t { None, Whole, Number, String, Bool, Null, Compound } type = None;
    // 18 digits always fit into int64_t. With big set, whole stays 0, so callers must look at big
    // before they use whole.
    bool big = false;            // Whole: more than 18 digits
    bool escaped = false;        // String: holds backslash escapes
    bool flag = false;           // Bool
    int64_t whole = 0;           // Whole
    const char* begin = nullptr; // the value's text (String: between the quotes)
    qsizetype size = 0;
};

// One line of the format: a flat JSON object.
class Line {
public:
    // Empty when the line is a JSON object; else why not. `cut` says the
    // text ended inside the object (a line cut short).
    QString Parse(const char* p, const char* end)
    {
        p_ = p;
        end_ = end;
        seen_ = 0;
        unknown_.clear();
        twice_.clear();
        skipBlanks();
        if (p_ == end_)
            return fail("no JSON object");
        if (*p_ != '{') {
            // Tells other JSON from text that is no JSON, by the first character alone: [1,2] is
            // "not a JSON object", while hello gets an error with its column.
            if (std::strchr("[\"-0123456789tfn", *p_))
                return QStringLiteral("not a JSON object");
            return fail("no JSON object");
        }
        ++p_;
        skipBlanks();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
        } else {
            // After a comma the loop demands another key, so {"t":1,} is refused.
            for (;;) {
                skipBlanks();
                const char* key = nullptr;
                qsizetype keySize = 0;
                bool escaped = false;
                if (!string(key, keySize, escaped))
                    return fail("a key in double quotes expected");
                skipBlanks();
                if (p_ == end_ || *p_ != ':')
                    return fail("\":\" expected after a key");
                ++p_;
                skipBlanks();
                Value v;
                if (!value(v, 0))
                    return error_;
                // A key written with escapes counts as unknown, even if it decodes to a name of
                // the format.
                const int k = escaped ? -1 : keyOf(key, keySize);
                if (k < 0) {
                    // Not an error yet: event() refuses the line for it after its own checks.
                    // header() does not look at it, so a header may hold further keys.
                    if (unknown_.isEmpty())
                        unknown_ = escaped ? decode(key, keySize) : QString::fromUtf8(key, keySize);
                } else if (seen_ & (1u << k)) {
                    // The first value is kept and the repetition only noted; event() refuses it
                    // later.
                    if (twice_.isEmpty())
                        twice_ = QLatin1String(KeyNames[k]);
                } else {
                    seen_ |= 1u << k;
                    values_[k] = v;
                }
                skipBlanks();
                // A line cut inside a number ends up here: the 12 left of 1234 reads as a valid
                // number, and only the missing brace shows the cut.
                if (p_ == end_)
                    return fail("\",\" or \"}\" expected");
                if (*p_ == ',') {
                    ++p_;
                    continue;
                }
                if (*p_ == '}') {
                    ++p_;
                    break;
                }
                return fail("\",\" or \"}\" expected");
            }
        }
        skipBlanks();
        if (p_ != end_)
            return fail("text after the object");
        return {};
    }

    // seen_ decides whether a slot counts. values_ is not cleared between lines, so it may still
    // hold values of an earlier one.
    bool Has(int k) const { return seen_ & (1u << k); }
    const Value& Get(int k) const
    {
        static const Value none;
        return Has(k) ? values_[k] : none;
    }
    // The text of a string value.
    static QString Text(const Value& v)
    {
        return v.escaped ? decode(v.begin, v.size) : QString::fromUtf8(v.begin, v.size);
    }
    const QString& Unknown() const { return unknown_; }
    const QString& Twice() const { return twice_; }
    bool Cut() const { return cut_; }

private:
    QString fail(const char* what)
    {
        // The cut is recognized by where parsing stopped. {"set":1,"da fails at the end of the
        // text and is cut; {"set":1;"t":0} fails at column 9 and is plain wrong.
        cut_ = p_ >= end_;
        error_ = cut_ ? QStringLiteral("not JSON (the line ends inside its object: it is cut short)")
                      : QStringLiteral("not JSON (%1 at column %2)").arg(QLatin1String(what)).arg(column());
        return error_;
    }
    // Counts bytes from begin_, from 1; a character of several bytes counts as several columns.
    qsizetype column() const { return p_ - begin_ + 1; }

    void skipBlanks()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n'))
            ++p_;
    }

    // A string at p_; its raw text between the quotes.
    bool string(const char*& begin, qsizetype& size, bool& escaped)
    {
        if (p_ == end_ || *p_ != '"')
            return false;
        // Moves past the opening quote, so begin and size leave both quotes out. The escapes stay
        // in the text, for decode() to resolve.
        begin = ++p_;
        escaped = false;
        while (p_ < end_) {
            // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters,
            // which JSON allows in a string only as escapes.
            const unsigned char c = uint8_t(*p_);
            if (c == '"') {
                size = p_ - begin;
                ++p_;
                return true;
            }
            if (c < 0x20)
                return false;
            // The character after the backslash is consumed here, so an escaped quote does not end
            // the string. decode() relies on this check and does not test the length again.
            if (c == '\\') {
                escaped = true;
                if (++p_ == end_)
                    return false;
                if (*p_ == 'u') {
                    // Stops on the fourth hex digit; the common step below moves past it.
                    for (int i = 0; i < 4; ++i)
                        if (++p_ == end_ || !std::isxdigit(uint8_t(*p_)))
                            return false;
                } else if (!std::strchr("\"\\/bfnrt", *p_)) {
                    return false;
                }
            }
            ++p_;
        }
        // The closing quote is missing and p_ is at the end, which makes fail() report a cut line.
        return false;
    }

    // Parses one value and moves p_ behind it. When it returns false, fail() has already set
    // error_, which Parse passes on.
    bool value(Value& v, int depth)
    {
        if (p_ == end_) {
            fail("a value expected");
            return false;
        }
        v.begin = p_;
        const char c = *p_;
        if (c == '"') {
            v.type = Value::String;
            // string() moves v.begin past the quote, and valueText() counts on that when it steps
            // back by one.
            if (!string(v.begin, v.size, v.escaped)) {
                fail("a string expected");
                return false;
            }
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9'))
            return number(v);
        for (const auto& [word, type, flag] :
             {std::tuple {"true", Value::Bool, true}, std::tuple {"false", Value::Bool, false},
              std::tuple {"null", Value::Null, false}}) {
            const qsizetype n = qsizetype(std::strlen(word));
            // Only the word itself is compared: truex reads as true, and the x left over makes the
            // caller fail.
            if (end_ - p_ >= n && std::memcmp(p_, word, size_t(n)) == 0) {
                p_ += n;
                v.type = type;
                v.flag = flag;
                v.size = n;
                return true;
            }
            // The text ends inside the word, as in {"ok":fal. Moving p_ to the end makes fail()
            // report a cut line instead of a wrong value.
            if (end_ - p_ < n && std::memcmp(p_, word, size_t(end_ - p_)) == 0) {
                p_ = end_;
                fail("a value expected");
                return false;
            }
        }
        // The depth limit bounds the recursion: without it a line of thousands of brackets could
        // use up the stack. Up to 32 levels are read.
        if ((c == '[' || c == '{') && depth < 32) {
            // Read only to be refused by its key: no key of the format takes one.
            const char close = c == '[' ? ']' : '}';
            ++p_;
            skipBlanks();
            if (p_ < end_ && *p_ == close) {
                ++p_;
            } else {
                for (;;) {
                    skipBlanks();
                    // Lists and objects share this loop; only an object has a key before each
                    // value.
                    if (c == '{') {
                        const char* k;
                        qsizetype n;
                        bool e;
                        if (!string(k, n, e)) {
                            fail("a key in double quotes expected");
                            return false;
                        }
                        skipBlanks();
                        if (p_ == end_ || *p_ != ':') {
                            fail("\":\" expected after a key");
                            return false;
                        }
                        ++p_;
                        skipBlanks();
                    }
                    // Checked for syntax and then dropped. Of the whole list or object only its
                    // text range is kept.
                    Value inner;
                    if (!value(inner, depth + 1))
                        return false;
                    skipBlanks();
                    if (p_ < end_ && *p_ == ',') {
                        ++p_;
                        continue;
                    }
                    if (p_ < end_ && *p_ == close) {
                        ++p_;
                        break;
                    }
                    fail("\",\" or the end of a list expected");
                    return false;
                }
            }
            v.type = Value::Compound;
            v.size = p_ - v.begin;
            return true;
        }
        fail("a value expected");
        return false;
    }

    bool number(Value& v)
    {
        const char* start = p_;
        bool whole = true;
        // A negative number is valid JSON but never Whole, so checks that need a Whole refuse -1
        // without comparing signs.
        if (*p_ == '-') {
            whole = false;
            ++p_;
        }
        const char* digits = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
            ++p_;
        // JSON wants at least one digit and no leading zero: 0 is fine, 007 is not.
        if (p_ == digits || (*digits == '0' && p_ - digits > 1)) {
            fail("a number expected");
            return false;
        }
        if (whole) {
            v.big = p_ - digits > 18;
            int64_t n = 0;
            // Does not run for a big number, so n cannot overflow.
            for (const char* d = digits; d < p_ && !v.big; ++d)
                n = n * 10 + (*d - '0');
            v.whole = n;
        }
        // The digits before the point are already in v.whole, but the type becomes Number: 250.5
        // keeps 250 there, so callers test the type first.
        if (p_ < end_ && *p_ == '.') {
            whole = false;
            const char* fraction = ++p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
            if (p_ == fraction) {
                fail("a digit expected");
                return false;
            }
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            // An exponent also rules out Whole, even if the value is one: 1e3 is refused where a
            // whole number is needed.
            whole = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            const char* exponent = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
            if (p_ == exponent) {
                fail("a digit expected");
                return false;
            }
        }
        v.type = whole ? Value::Whole : Value::Number;
        v.begin = start;
        v.size = p_ - start;
        return true;
    }

    static QString decode(const char* p, qsizetype n)
    {
        // Plain bytes are gathered and converted as a run, because a UTF-8 character may take
        // several bytes that must be converted together.
        QByteArray utf8;
        utf8.reserve(n);
        QString out;
        auto unit = [](const char* h) { return char16_t(QByteArray(h, 4).toUShort(nullptr, 16)); };
        for (qsizetype i = 0; i < n; ++i) {
            if (p[i] != '\\') {
                utf8 += p[i];
                continue;
            }
            const char e = p[++i];
            if (e == 'u') {
                out += QString::fromUtf8(utf8);
                utf8.clear();
                out += QChar(unit(p + i + 1));
                i += 4;
                continue;
            }
            // Two tables in step: the position of the letter in one gives the character in the
            // other. The n is at index 5, where the second table has the newline.
            static const char from[] = "\"\\/bfnrt", to[] = "\"\\/\b\f\n\r\t";
            utf8 += to[std::strchr(from, e) - from];
        }
        return out + QString::fromUtf8(utf8);
    }

public:
    // The caller sets it before each Parse, which does not do so itself; otherwise columns would
    // count from an earlier line.
    const char* begin_ = nullptr; // the line, for columns

private:
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    uint32_t seen_ = 0;
    Value values_[KeyCount];
    QString unknown_, twice_, error_;
    bool cut_ = false;
};

QString valueText(const Value& v)
{
    // For messages: a string is shown with its quotes, hence one byte back and two more in size,
    // and the text is cut at 40 bytes.
    return QString::fromUtf8(v.type == Value::String ? v.begin - 1 : v.begin,
                             std::min<qsizetype>(v.type == Value::String ? v.size + 2 : v.size, 40));
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Reads a trace line by line: each line is parsed and checked as it comes.
class TraceParser {
public:
    explicit TraceParser(QString name) : name_(std::move(name)) { }

    // Takes the next piece of the text; false once the trace has failed.
    bool Feed(const char* p, qsizetype n)
    {
        while (n > 0 && contents_.error.isEmpty()) {
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', size_t(n)));
            const qsizetype part = newline ? newline - p : n;
            // Tested before anything is appended, so pending_ never grows past the limit, even
            // when no newline comes. The newline itself does not count.
            if (pending_.size() + part > MaxTraceLineBytes) {
                // The line is not finished, so lineNumber_ does not include it yet.
                fail(lineNumber_ + 1,
                     QStringLiteral("longer than %1 bytes: no line of a trace is").arg(MaxTraceLineBytes));
                return false;
            }
            if (!newline) {
                pending_.append(p, part);
                return true;
            }
            // A line that lies wholly inside this piece is parsed in place; only one that spans
            // pieces is joined in pending_.
            if (pending_.isEmpty()) {
                line(p, part, false);
            } else {
                pending_.append(p, part);
                line(pending_.constData(), pending_.size(), false);
                // Cleared only after line() returns, since the parsed values point into this
                // buffer.
                pending_.clear();
            }
            p += part + 1;
            n -= part + 1;
        }
        return contents_.error.isEmpty();
    }

    // The text has ended; `cutShort`: the compressed stream ended before its
    // end (the program that wrote it did not close it).
    TraceContents Finish(bool cutShort)
    {
        // Text after the last newline is parsed as a line too, so a complete last line without a
        // newline still counts.
        if (contents_.error.isEmpty() && !pending_.isEmpty()) {
            const QByteArray last = std::move(pending_);
            line(last.constData(), last.size(), true);
        }
        if (contents_.error.isEmpty() && !header_)
            fail(1, QStringLiteral("empty: not a KD718 trace"));
        // A stream that ends early often ends inside a line as well; this warning then replaces
        // the one line() has set.
        if (contents_.error.isEmpty() && cutShort)
            contents_.warning = QStringLiteral("The compressed trace %1 is cut short after line %2 (the program that "
                                               "wrote it did not end it); it is replayed up to there")
                                    .arg(name_)
                                    .arg(lineNumber_);
        return std::move(contents_);
    }

private:
    void fail(int line, const QString& why)
    {
        // A failed trace hands out no events. The error text set below also ends the loop in Feed.
        contents_.events.clear();
        contents_.events.shrink_to_fit();
        contents_.error = QStringLiteral("The trace %1, line %2: %3").arg(name_).arg(line).arg(why);
    }

    void line(const char* p, qsizetype n, bool last)
    {
        // Blank lines are counted as well, so the numbers in messages match what an editor shows.
        ++lineNumber_;
        const char* end = p + n;
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r'))
            ++p;
        while (end > p && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
            --end;
        if (p == end)
            return;
        parsed_.begin_ = p;
        const QString error = parsed_.Parse(p, end);
        if (!error.isEmpty()) {
            // A cut line is forgiven only if the text ends without a newline after it and the
            // header has been read. The same fragment followed by a newline is an error, and so is
            // a cut header.
            if (last && parsed_.Cut() && header_) {
                // The last line of a program that was killed while it wrote.
                contents_.warning = QStringLiteral("The trace %1 ends in a line cut short (line %2, the program that "
                                                   "wrote it was probably killed); it is replayed up to line %3")
                                        .arg(name_)
                                        .arg(lineNumber_)
                                        .arg(lineNumber_ - 1);
                return;
            }
            return fail(lineNumber_, error);
        }
        if (!header_)
            return header();
        event();
    }

    void header()
    {
        const Line& o = parsed_;
        if (!o.Has(KHeader))
            return fail(lineNumber_, QStringLiteral("not a KD718 trace (the first line has no \"kd718_trace\")"));
        const Value& format = o.Get(KHeader);
        if (format.type != Value::Whole)
            return fail(lineNumber_,
                        QStringLiteral("\"kd718_trace\" must be the format's number (this program reads "
                                       "format %1), not %2")
                            .arg(FormatVersion)
                            .arg(valueText(format)));
        // big comes first, because whole is 0 for such a number and says nothing about it.
        if (format.big || format.whole != FormatVersion)
            return fail(lineNumber_,
                        QStringLiteral("format %1 is not known to this program (it reads %2)")
                            .arg(valueText(format))
                            .arg(FormatVersion));
        // Program and version are only information: a missing value or one of the wrong type
        // leaves the default and does not fail the trace.
        if (o.Get(KProgram).type == Value::String)
            contents_.program = Line::Text(o.Get(KProgram));
        if (o.Get(KVersion).type == Value::Whole && !o.Get(KVersion).big && o.Get(KVersion).whole <= INT32_MAX)
            contents_.version = int(o.Get(KVersion).whole);
        header_ = true;
    }

    // A whole number 0..max, when given.
    bool number(int key, int64_t& out, bool required, int64_t max)
    {
        const Value& v = parsed_.Get(key);
        // A missing key leaves out as the caller set it, so the caller's initial value is the
        // default.
        if (v.type == Value::None)
            return !required;
        // Negative numbers and fractions fail by their type, so only the upper bound needs
        // comparing.
        if (v.type != Value::Whole || v.big || v.whole > max)
            return false;
        out = v.whole;
        return true;
    }

    bool flag(int key, bool& out)
    {
        const Value& v = parsed_.Get(key);
        if (v.type == Value::None)
            return true;
        // For a value of another type this stores false, but the result is false as well and the
        // caller gives up the event.
        out = v.flag;
        return v.type == Value::Bool;
    }

    void event()
    {
        const Line& o = parsed_;
        Event e;
        e.line = lineNumber_;
        int found = 0;
        // Counts the kinds on the line. With more than one, e.kind would be just the last found,
        // so the count is checked before it is used.
        for (int k = KArrive; k <= KPause; ++k) {
            if (o.Has(k)) {
                ++found;
                e.kind = Event::Kind(k);
            }
        }
        if (found != 1)
            return fail(lineNumber_,
                        QStringLiteral("an event names exactly one of arrive, remove, open, close, set, "
                                       "get, pause"));
        int64_t device = 0;
        // The kind doubles as its key here, since both enums agree: in {"set":2,"t":0} the value
        // of "set" is device 2.
        if (!number(e.kind, device, true, 1'000'000) || device < 1)
            return fail(lineNumber_, QStringLiteral("the device number must be a whole number from 1"));
        e.device = int(device);
        // The keys this event may have, one bit each, extended below according to its kind. A set
        // starts with bits 4 and 7, that is 16 + 128 = 144.
        uint32_t allowed = 1u << e.kind | 1u << KT;
        if (!number(KT, e.t, true, MaxTraceGapUs))
            return fail(
                lineNumber_,
                QStringLiteral("\"t\" must be a whole number of microseconds up to %1 (a day)").arg(MaxTraceGapUs));
        if (e.kind == Event::Arrive) {
            for (int k : {KPath, KVendor, KProduct}) {
                allowed |= 1u << k;
                if (o.Get(k).type != Value::String)
                    return fail(lineNumber_,
                                QStringLiteral("an arrival needs \"%1\" as a string").arg(QLatin1String(KeyNames[k])));
            }
            e.path = Line::Text(o.Get(KPath));
            e.vendor = Line::Text(o.Get(KVendor));
            e.product = Line::Text(o.Get(KProduct));
        }
        if (e.kind == Event::Open || e.kind == Event::Set || e.kind == Event::Get) {
            allowed |= 1u << KUs | 1u << KOk | 1u << KErrno | 1u << KClosed;
            // The time may be missing and then stays 0; a missing "ok" below stays true, as the
            // writer leaves it out for a call that succeeded.
            if (!number(KUs, e.us, false, MaxTraceCallUs))
                return fail(lineNumber_,
                            QStringLiteral("\"us\" must be a whole number of microseconds up to %1 (a "
                                           "minute)")
                                .arg(MaxTraceCallUs));
            if (!flag(KOk, e.ok))
                return fail(lineNumber_, QStringLiteral("\"ok\" must be true or false"));
            int64_t error = 0;
            if (!number(KErrno, error, false, 4095))
                return fail(lineNumber_, QStringLiteral("\"errno\" must be an error number"));
            e.error = int(error);
            if (!flag(KClosed, e.closed))
                return fail(lineNumber_, QStringLiteral("\"closed\" must be true or false"));
        }
        if (e.kind == Event::Set || e.kind == Event::Get) {
            allowed |= 1u << KData;
            const Value& data = o.Get(KData);
            // Without escapes the digits are used where they stand in the line, uncopied; hex must
            // not outlive this call.
            const QByteArray hex
                = data.escaped ? Line::Text(data).toLatin1() : QByteArray::fromRawData(data.begin, data.size);
            // Two digits make a byte, so the length must be even, from 2 to 128 digits for 1 to 64
            // bytes.
            bool good = data.type == Value::String && !hex.isEmpty() && hex.size() % 2 == 0
                && hex.size() <= 2 * MaxReportBytes;
            if (good) {
                e.data.resize(hex.size() / 2);
                for (qsizetype i = 0; good && i < hex.size(); i += 2) {
                    const int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
                    good = high >= 0 && low >= 0;
                    // For "1d" high is 1 and low is 13: 16 + 13 = 29, which is 0x1d.
                    e.data[i / 2] = char(high << 4 | low);
                }
            }
            if (!good)
                return fail(lineNumber_,
                            QStringLiteral("\"data\" must be 1 to %1 bytes in hex digits").arg(MaxReportBytes));
        }
        if (e.kind == Event::Get) {
            allowed |= 1u << KId;
            // Stays -1 without "id", and GetReportId() then takes the ID from the first data byte.
            int64_t id = -1;
            if (!number(KId, id, false, 255))
                return fail(lineNumber_, QStringLiteral("\"id\" must be a report ID 0..255"));
            e.reportId = int(id);
        }
        if (e.kind == Event::Pause) {
            allowed |= 1u << KMs;
            int64_t ms = 0;
            if (!number(KMs, ms, true, MaxTraceGapUs / 1000))
                return fail(lineNumber_,
                            QStringLiteral("a pause needs \"ms\", a whole number of milliseconds up to %1")
                                .arg(MaxTraceGapUs / 1000));
            // The bound of 86,400,000 ms fits into 32 bits.
            e.ms = uint32_t(ms);
        }
        if (!o.Unknown().isEmpty())
            return fail(lineNumber_, QStringLiteral("unknown key \"%1\"").arg(o.Unknown()));
        // Catches keys of the format that do not belong to this kind: "ms" on an open is reported
        // as unknown.
        for (int k = 0; k < KeyCount; ++k)
            if (o.Has(k) && !(allowed & (1u << k)))
                return fail(lineNumber_, QStringLiteral("unknown key \"%1\"").arg(QLatin1String(KeyNames[k])));
        if (!o.Twice().isEmpty())
            return fail(lineNumber_, QStringLiteral("the key \"%1\" is given twice").arg(o.Twice()));
        // A device is known from its first arrival on; one that left does
        // not come back (a replug is a new device).
        // devices_[n - 1]: 1 arrived, 2 removed.
        const size_t d = size_t(e.device) - 1;
        // 0 stands for a device number that has not arrived; the vector holds no entry for it.
        const char state = d < devices_.size() ? devices_[d] : 0;
        if (e.kind == Event::Arrive) {
            if (state == 2)
                return fail(lineNumber_, QStringLiteral("device %1 arrives again after its removal").arg(e.device));
            // A new device must take the next number: with two known, d has to be 2, which is
            // device 3. This also keeps push_back below at the right index.
            if (state == 0 && d != devices_.size())
                return fail(lineNumber_, QStringLiteral("devices are numbered 1, 2, ... in the order they arrive"));
            // An arrival of a device that is present passes these checks and is kept as an event,
            // without changing its state.
            if (state == 0)
                devices_.push_back(1);
        } else if (state == 0) {
            return fail(lineNumber_, QStringLiteral("device %1 has not arrived").arg(e.device));
        } else if (e.kind == Event::Remove) {
            if (state == 2)
                return fail(lineNumber_, QStringLiteral("device %1 is removed twice").arg(e.device));
            // Calls of a removed device are still accepted after this; only another arrival or
            // removal is refused.
            devices_[d] = 2;
        }
        if (contents_.events.size() >= MaxTraceEvents)
            return fail(lineNumber_,
                        QStringLiteral("more than %1 events: no trace holds that many").arg(MaxTraceEvents));
        contents_.events.push_back(std::move(e));
    }

    const QString name_;
    TraceContents contents_;
    Line parsed_;
    QByteArray pending_; // the start of a line that has not ended yet
    int lineNumber_ = 0;
    bool header_ = false;
    std::vector<char> devices_;
};

TraceContents ParseTrace(const QByteArray& text, const QString& name)
{
    TraceParser parser(name);
    // Feed limits the length of a line, not of the whole text, so the total is checked here.
    if (text.size() > MaxTraceBytes) {
        TraceContents contents;
        contents.error = QStringLiteral("The trace %1 is longer than %2 bytes").arg(name).arg(MaxTraceBytes);
        return contents;
    }
    // The result can be ignored: Finish returns the contents together with any error.
    parser.Feed(text.constData(), text.size());
    return parser.Finish(false);
}

TraceContents ReadTrace(const QString& file)
{
    TraceContents contents;
    auto refuse = [&](const QString& why) {
        contents.error = QStringLiteral("The trace %1 cannot be read: %2").arg(file, why);
        return contents;
    };
    const QByteArray name = QFile::encodeName(file);
    // Only a regular file: a FIFO or a device would keep the program waiting
    // before anything starts. Opened non-blocking and checked again once open.
    struct stat info { };
    if (::stat(name.constData(), &info) != 0)
        return refuse(os::EnglishSystemErrorText(errno));
    if (!S_ISREG(info.st_mode))
        return refuse(QStringLiteral("it is %1, not a regular file").arg(os::EnglishKindOf(info.st_mode)));
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refuse(os::EnglishSystemErrorText(errno));
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse(QStringLiteral("it is not a regular file"));
    }
    // This is the size on disk. For a compressed trace the size of the text is known only while it
    // is unpacked, and is checked in the loop below.
    if (info.st_size > MaxTraceBytes) {
        ::close(fd);
        contents.error = QStringLiteral("The trace %1 is %2 bytes; a trace is at most %3 bytes (a whole programming "
                                        "run is under 1 MB)")
                             .arg(file)
                             .arg(qint64(info.st_size))
                             .arg(MaxTraceBytes);
        return contents;
    }
    // Text that is not gzip is passed through as it is, so both forms take the same path. On
    // success the gzFile owns fd and gzclose closes it; on failure fd must be closed here.
    gzFile in = gzdopen(fd, "rb");
    if (!in) {
        ::close(fd);
        return refuse(os::EnglishSystemErrorText(ENOMEM));
    }
    // Has to come before the first read, since zlib allocates its buffers then.
    gzbuffer(in, 1 << 17);
    TraceParser parser(file);
    char buffer[1 << 16];
    qint64 total = 0;
    bool cutShort = false;
    for (;;) {
        const int got = gzread(in, buffer, sizeof buffer);
        if (got < 0) {
            int code = 0;
            const char* what = gzerror(in, &code);
            if (code == Z_BUF_ERROR) {
                cutShort = true; // the compressed stream ends early: what came before it stands
                break;
            }
            // Built before gzclose, which may change errno and frees the stream that the message
            // belongs to.
            const QString why = code == Z_ERRNO ? os::EnglishSystemErrorText(errno) : QString::fromLatin1(what);
            gzclose(in);
            return refuse(why);
        }
        if (got == 0) {
            // 0 bytes alone does not tell a complete stream from one that ends early; only the
            // error code does.
            int code = 0;
            gzerror(in, &code);
            cutShort = code == Z_BUF_ERROR; // the compressed stream ends early: what came before it stands
            break;
        }
        total += got;
        // Checked for each piece before it is parsed, so a small file that unpacks to a huge text
        // is given up soon after the limit.
        if (total > MaxTraceBytes) {
            gzclose(in);
            contents.error = QStringLiteral("The trace %1 holds more than %2 bytes of text; a trace is at most that "
                                            "long (a whole programming run is under 1 MB)")
                                 .arg(file)
                                 .arg(MaxTraceBytes);
            return contents;
        }
        // The parser has failed and holds the message; Finish below returns it.
        if (!parser.Feed(buffer, got))
            break;
    }
    gzclose(in);
    return parser.Finish(cutShort);
}

} // namespace trace
