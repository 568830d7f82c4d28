// SPDX-License-Identifier: GPL-3.0-or-later
#include "trace/TraceFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <QSet>
#include <set>

namespace trace {

namespace {

constexpr const char* HeaderKey = "kd718_trace";
// A trace longer than this is not read (a full programming run has some
// sixteen thousand events).
constexpr qsizetype MaxTraceBytes = qsizetype(1) << 30;
constexpr int MaxReportBytes = 64;

const char* kindName(Event::Kind kind)
{
    switch (kind) {
    case Event::Arrive: return "arrive";
    case Event::Remove: return "remove";
    case Event::Open: return "open";
    case Event::Close: return "close";
    case Event::Set: return "set";
    case Event::Get: return "get";
    case Event::Pause: return "pause";
    }
    return "?";
}

QByteArray jsonString(const QString& s)
{
    QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2);
}

} // namespace

QString Describe(const Event& e)
{
    switch (e.kind) {
    case Event::Set:
        return QStringLiteral("set %1").arg(QString::fromLatin1(e.data.toHex(' ')));
    case Event::Get:
        return QStringLiteral("get of report %1 (%2 bytes)").arg(e.GetReportId()).arg(e.data.size());
    case Event::Pause:
        return QStringLiteral("pause of %1 ms").arg(e.ms);
    case Event::Open:
        return QStringLiteral("open");
    case Event::Close:
        return QStringLiteral("close");
    case Event::Arrive:
        return QStringLiteral("arrival of %1 (\"%2\", \"%3\")").arg(e.path, e.vendor, e.product);
    case Event::Remove:
        return QStringLiteral("removal");
    }
    return {};
}

QByteArray FormatEvent(const Event& e)
{
    QByteArray line;
    line.reserve(96);
    line += "{\"";
    line += kindName(e.kind);
    line += "\":" + QByteArray::number(e.device) + ",\"t\":" + QByteArray::number(e.t);
    if (e.kind == Event::Arrive) {
        line += ",\"path\":" + jsonString(e.path);
        line += ",\"vendor\":" + jsonString(e.vendor);
        line += ",\"product\":" + jsonString(e.product);
    }
    if (e.kind == Event::Open || e.kind == Event::Set || e.kind == Event::Get)
        line += ",\"us\":" + QByteArray::number(e.us);
    if (e.kind == Event::Set || e.kind == Event::Get)
        line += ",\"data\":\"" + e.data.toHex() + '"';
    if (e.kind == Event::Get && e.reportId >= 0)
        line += ",\"id\":" + QByteArray::number(e.reportId);
    if (e.kind == Event::Pause)
        line += ",\"ms\":" + QByteArray::number(e.ms);
    if (e.IsCall() && e.kind != Event::Pause && !e.ok) {
        line += ",\"ok\":false";
        if (e.error)
            line += ",\"errno\":" + QByteArray::number(e.error);
        if (e.closed)
            line += ",\"closed\":true";
    }
    line += '}';
    return line;
}

// --- writing ---

TraceWriter::~TraceWriter()
{
    Finish();
}

QString TraceWriter::Open(const QString& file, const QString& program, int version)
{
    std::lock_guard lock(mutex_);
    name_ = file;
    const QFileInfo info(file);
    if (info.isDir())
        return QStringLiteral("The trace %1 cannot be written: it is a folder").arg(file);
    if (info.isFile() && info.size() > 0) {
        // Only a trace is replaced: a file given by mistake stays as it is.
        gzFile probe = gzopen(QFile::encodeName(file).constData(), "rb");
        char first[64] = {};
        const int got = probe ? gzread(probe, first, sizeof first - 1) : -1;
        if (probe)
            gzclose(probe);
        if (got <= 0 || !QByteArray(first, got).startsWith(QByteArray("{\"") + HeaderKey + "\""))
            return QStringLiteral("The trace %1 is not written: that file exists and is not a trace; "
                                  "name a new file")
                .arg(file);
    }
    const bool compress = file.endsWith(QLatin1String(".gz"));
    errno = 0;
    gzFile out = gzopen(QFile::encodeName(file).constData(), compress ? "wb6" : "wbT");
    if (!out)
        return QStringLiteral("The trace %1 cannot be written: %2")
            .arg(file, QString::fromLocal8Bit(std::strerror(errno ? errno : EIO)));
    file_ = out;
    last_ = Clock::now();
    QByteArray header = QByteArray("{\"") + HeaderKey + "\":" + QByteArray::number(FormatVersion)
        + ",\"program\":" + jsonString(program) + ",\"version\":" + QByteArray::number(version) + '}';
    writeLine(header);
    gzflush(out, Z_SYNC_FLUSH);
    flusher_ = std::thread([this] { flushLoop(); });
    return error_;
}

void TraceWriter::flushLoop()
{
    std::unique_lock lock(mutex_);
    while (!stop_) {
        wake_.wait(lock, [this] { return stop_ || unflushed_; });
        if (stop_)
            break;
        wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; });
        if (file_ && unflushed_)
            gzflush(static_cast<gzFile>(file_), Z_SYNC_FLUSH);
        unflushed_ = false;
    }
}

void TraceWriter::writeLine(const QByteArray& line)
{
    if (!file_ || !error_.isEmpty())
        return;
    const QByteArray text = line + '\n';
    if (gzwrite(static_cast<gzFile>(file_), text.constData(), unsigned(text.size())) != int(text.size())) {
        int code = 0;
        const char* what = gzerror(static_cast<gzFile>(file_), &code);
        error_ = QStringLiteral("The trace %1 could not be written completely: %2")
                     .arg(name_, code == Z_ERRNO ? QString::fromLocal8Bit(std::strerror(errno))
                                                 : QString::fromLatin1(what));
    }
}

void TraceWriter::Write(Event e)
{
    std::lock_guard lock(mutex_);
    if (!file_)
        return;
    const Clock::time_point now = Clock::now();
    e.t = Micros(now - last_);
    last_ = now;
    writeLine(FormatEvent(e));
    const bool urgent = e.kind == Event::Arrive || e.kind == Event::Remove || (e.IsCall() && !e.ok);
    if (urgent) {
        gzflush(static_cast<gzFile>(file_), Z_SYNC_FLUSH);
        unflushed_ = false;
    } else if (!unflushed_) {
        unflushed_ = true;
        wake_.notify_all();
    }
}

QString TraceWriter::Finish()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (flusher_.joinable())
        flusher_.join();
    std::lock_guard lock(mutex_);
    if (file_) {
        if (gzclose(static_cast<gzFile>(file_)) != Z_OK && error_.isEmpty())
            error_ = QStringLiteral("The trace %1 could not be written completely").arg(name_);
        file_ = nullptr;
    }
    return error_;
}

// --- reading ---

TraceContents ReadTrace(const QString& file)
{
    TraceContents contents;
    gzFile in = gzopen(QFile::encodeName(file).constData(), "rb");
    if (!in) {
        contents.error = QStringLiteral("The trace %1 cannot be read: %2")
                             .arg(file, QString::fromLocal8Bit(std::strerror(errno ? errno : ENOENT)));
        return contents;
    }
    QByteArray text;
    char buffer[65536];
    for (;;) {
        const int got = gzread(in, buffer, sizeof buffer);
        if (got < 0) {
            int code = 0;
            const char* what = gzerror(in, &code);
            contents.error = QStringLiteral("The trace %1 cannot be read: %2")
                                 .arg(file, code == Z_ERRNO ? QString::fromLocal8Bit(std::strerror(errno))
                                                            : QString::fromLatin1(what));
            gzclose(in);
            return contents;
        }
        if (got == 0)
            break;
        text.append(buffer, got);
        if (text.size() > MaxTraceBytes) {
            gzclose(in);
            contents.error = QStringLiteral("The trace %1 is longer than %2 bytes").arg(file).arg(MaxTraceBytes);
            return contents;
        }
    }
    gzclose(in);
    return ParseTrace(text, file);
}

TraceContents ParseTrace(const QByteArray& text, const QString& name)
{
    TraceContents contents;
    auto fail = [&](int line, const QString& why) {
        contents.events.clear();
        contents.error = QStringLiteral("The trace %1, line %2: %3").arg(name).arg(line).arg(why);
        return contents;
    };
    const QList<QByteArray> lines = text.split('\n');
    std::set<int> arrived, removed;
    int lineNumber = 0;
    bool header = false;
    for (const QByteArray& raw : lines) {
        ++lineNumber;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
        if (!doc.isObject())
            return fail(lineNumber, parseError.error != QJsonParseError::NoError
                                        ? QStringLiteral("not JSON (%1)").arg(parseError.errorString())
                                        : QStringLiteral("not a JSON object"));
        const QJsonObject o = doc.object();
        if (!header) {
            if (!o.contains(QLatin1String(HeaderKey)))
                return fail(lineNumber, QStringLiteral("not a KD718 trace (the first line has no \"%1\")")
                                            .arg(QLatin1String(HeaderKey)));
            if (o.value(QLatin1String(HeaderKey)).toInt(-1) != FormatVersion)
                return fail(lineNumber, QStringLiteral("format %1 is not known to this program (it reads %2)")
                                            .arg(o.value(QLatin1String(HeaderKey)).toVariant().toString())
                                            .arg(FormatVersion));
            contents.program = o.value(QLatin1String("program")).toString();
            contents.version = o.value(QLatin1String("version")).toInt();
            header = true;
            continue;
        }
        static const std::pair<const char*, Event::Kind> kinds[] = {
            {"arrive", Event::Arrive}, {"remove", Event::Remove}, {"open", Event::Open}, {"close", Event::Close},
            {"set", Event::Set},       {"get", Event::Get},       {"pause", Event::Pause},
        };
        Event e;
        e.line = lineNumber;
        int found = 0;
        for (const auto& [key, kind] : kinds) {
            if (o.contains(QLatin1String(key))) {
                ++found;
                e.kind = kind;
                e.device = o.value(QLatin1String(key)).toInt(0);
            }
        }
        if (found != 1)
            return fail(lineNumber, QStringLiteral("an event names exactly one of arrive, remove, open, close, set, "
                                                   "get, pause"));
        if (e.device < 1)
            return fail(lineNumber, QStringLiteral("the device number must be a whole number from 1"));
        QSet<QString> allowed = {QString::fromLatin1(kindName(e.kind)), QStringLiteral("t")};
        auto number = [&](const char* key, int64_t& out, bool required) -> bool {
            allowed << QLatin1String(key);
            const QJsonValue v = o.value(QLatin1String(key));
            if (v.isUndefined())
                return !required;
            const double d = v.toDouble(-1);
            if (!v.isDouble() || d < 0 || d != double(int64_t(d)) || d > 1e15)
                return false;
            out = int64_t(d);
            return true;
        };
        if (!number("t", e.t, true))
            return fail(lineNumber, QStringLiteral("\"t\" must be a whole number of microseconds"));
        if (e.kind == Event::Arrive) {
            for (const char* key : {"path", "vendor", "product"}) {
                allowed << QLatin1String(key);
                if (!o.value(QLatin1String(key)).isString())
                    return fail(lineNumber, QStringLiteral("an arrival needs \"%1\" as a string").arg(QLatin1String(key)));
            }
            e.path = o.value(QLatin1String("path")).toString();
            e.vendor = o.value(QLatin1String("vendor")).toString();
            e.product = o.value(QLatin1String("product")).toString();
        }
        if (e.kind == Event::Open || e.kind == Event::Set || e.kind == Event::Get) {
            if (!number("us", e.us, false))
                return fail(lineNumber, QStringLiteral("\"us\" must be a whole number of microseconds"));
            allowed << QStringLiteral("ok") << QStringLiteral("errno") << QStringLiteral("closed");
            const QJsonValue ok = o.value(QLatin1String("ok"));
            if (!ok.isUndefined() && !ok.isBool())
                return fail(lineNumber, QStringLiteral("\"ok\" must be true or false"));
            e.ok = ok.toBool(true);
            int64_t error = 0;
            if (!number("errno", error, false) || error > 4095)
                return fail(lineNumber, QStringLiteral("\"errno\" must be an error number"));
            e.error = int(error);
            const QJsonValue closed = o.value(QLatin1String("closed"));
            if (!closed.isUndefined() && !closed.isBool())
                return fail(lineNumber, QStringLiteral("\"closed\" must be true or false"));
            e.closed = closed.toBool(false);
        }
        if (e.kind == Event::Set || e.kind == Event::Get) {
            allowed << QStringLiteral("data");
            const QJsonValue data = o.value(QLatin1String("data"));
            const QByteArray hex = data.toString().toLatin1();
            static const QByteArray digits = "0123456789abcdefABCDEF";
            bool good = data.isString() && !hex.isEmpty() && hex.size() % 2 == 0 && hex.size() <= 2 * MaxReportBytes;
            for (char c : hex)
                good = good && digits.contains(c);
            if (!good)
                return fail(lineNumber, QStringLiteral("\"data\" must be 1 to %1 bytes in hex digits").arg(MaxReportBytes));
            e.data = QByteArray::fromHex(hex);
        }
        if (e.kind == Event::Get) {
            int64_t id = -1;
            if (o.contains(QLatin1String("id")) && (!number("id", id, true) || id > 255))
                return fail(lineNumber, QStringLiteral("\"id\" must be a report ID 0..255"));
            allowed << QStringLiteral("id");
            e.reportId = int(id);
        }
        if (e.kind == Event::Pause) {
            int64_t ms = 0;
            if (!number("ms", ms, true) || ms > 0xFFFFFFFFll)
                return fail(lineNumber, QStringLiteral("a pause needs \"ms\", a whole number of milliseconds"));
            e.ms = uint32_t(ms);
        }
        for (auto it = o.begin(); it != o.end(); ++it)
            if (!allowed.contains(it.key()))
                return fail(lineNumber, QStringLiteral("unknown key \"%1\"").arg(it.key()));
        // A device is known from its first arrival on; one that left does
        // not come back (a replug is a new device).
        if (e.kind == Event::Arrive) {
            if (removed.count(e.device))
                return fail(lineNumber, QStringLiteral("device %1 arrives again after its removal").arg(e.device));
            if (!arrived.count(e.device) && e.device != int(arrived.size()) + 1)
                return fail(lineNumber, QStringLiteral("devices are numbered 1, 2, ... in the order they arrive"));
            arrived.insert(e.device);
        } else if (!arrived.count(e.device)) {
            return fail(lineNumber, QStringLiteral("device %1 has not arrived").arg(e.device));
        } else if (e.kind == Event::Remove && !removed.insert(e.device).second) {
            return fail(lineNumber, QStringLiteral("device %1 is removed twice").arg(e.device));
        }
        if (contents.events.size() >= 50'000'000)
            return fail(lineNumber, QStringLiteral("too many events"));
        contents.events.push_back(std::move(e));
    }
    if (!header)
        return fail(1, QStringLiteral("empty: not a KD718 trace"));
    return contents;
}

} // namespace trace
