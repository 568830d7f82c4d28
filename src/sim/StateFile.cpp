// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/StateFile.h"
#include "os/Files.h"
#include "os/Logging.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

#include <algorithm>
#include <cctype>
#include <functional>
#include <utility>

namespace sim {

namespace {

StateFileResult fail(const QString& fileName, const QString& problem)
{
    return {false, QStringLiteral("Virtual KD718 state file %1: %2").arg(fileName, problem), {}};
}

int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Checks that `text` is `count` bytes in hex and, with `out`, puts them
// there; nothing is written unless all of it is good. Read straight from
// the text: a state file's flash is 57344 digits.
bool hexBytes(const QString& text, int count, uint8_t* out)
{
    if (text.size() != 2 * qsizetype(count))
        return false;
    const QChar* digits = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i)
        if (hexDigit(digits[i].unicode()) < 0)
            return false;
    if (out)
        for (int i = 0; i < count; ++i)
            out[i] = uint8_t(hexDigit(digits[2 * i].unicode()) << 4 | hexDigit(digits[2 * i + 1].unicode()));
    return true;
}

bool integer(const QJsonValue& v, double lo, double hi, double& out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (d != double(qint64(d)) || d < lo || d > hi)
        return false;
    out = d;
    return true;
}

} // namespace

StateFileResult ParseState(const QByteArray& json, const QString& fileName, const QString& defaultVendor,
                           VirtualKD718::State& state, bool* hasClock)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(
            fileName,
            QStringLiteral("not valid JSON at offset %1 (%2)").arg(parseError.offset).arg(parseError.errorString()));
    if (!document.isObject())
        return fail(fileName, QStringLiteral("the top level is not a JSON object"));
    const QJsonObject o = document.object();

    static constexpr const char* known[] = {"attached",
                                            "mode",
                                            "product",
                                            "vendor",
                                            "type",
                                            "version",
                                            "id",
                                            "clock",
                                            "clock_running",
                                            "schedule",
                                            "flash",
                                            "latency_ms",
                                            "switch_ms",
                                            "foreign",
                                            "fail_after_sends",
                                            "remove_after_sends",
                                            "port"};
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const QString key = it.key();
        if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return key == QLatin1String(k); }))
            return fail(fileName, QStringLiteral("unknown key \"%1\"").arg(key));
    }

    // The small fields are parsed into a copy, and the flash is written last:
    // a refused file leaves the device as it was (and the 28 KiB of flash
    // are not copied for it).
    VirtualKD718::Settings s = state;
    s.vendor = defaultVendor;
    double n = 0;
    if (o.contains("attached")) {
        if (!o["attached"].isBool())
            return fail(fileName, QStringLiteral("\"attached\" must be true or false"));
        s.attached = o["attached"].toBool();
    }
    if (o.contains("mode")) {
        const QString mode = o["mode"].toString();
        if (mode != QLatin1String("app") && mode != QLatin1String("boot"))
            return fail(fileName, QStringLiteral("\"mode\" must be \"app\" or \"boot\""));
        s.boot = mode == QLatin1String("boot");
    }
    if (o.contains("product")) {
        if (!o["product"].isString())
            return fail(fileName, QStringLiteral("\"product\" must be a string"));
        s.product = o["product"].toString();
    }
    if (o.contains("port")) {
        if (!o["port"].isString() || o["port"].toString().isEmpty())
            return fail(fileName, QStringLiteral("\"port\" must be a non-empty string"));
        s.port = o["port"].toString();
    }
    if (o.contains("vendor")) {
        if (!o["vendor"].isString())
            return fail(fileName, QStringLiteral("\"vendor\" must be a string"));
        s.vendor = o["vendor"].toString();
    }
    // Integer keys: their range, and where the value goes.
    const struct {
        const char* key;
        double highest;
        std::function<void(double)> store;
    } integers[] = {
        {"type", 255, [&](double v) { s.type = uint8_t(v); }},
        {"version", 65535, [&](double v) { s.version = uint16_t(v); }},
        {"id", 4294967295.0, [&](double v) { s.id = uint32_t(qint64(v)); }},
        {"latency_ms", 60000, [&](double v) { s.latencyMs = int(v); }},
        {"switch_ms", 600000, [&](double v) { s.switchMs = int(v); }},
        {"fail_after_sends", 1e9, [&](double v) { s.failAfterSends = int(v); }},
        {"remove_after_sends", 1e9, [&](double v) { s.removeAfterSends = int(v); }},
    };
    for (const auto& field : integers) {
        const QString key = QString::fromLatin1(field.key);
        if (!o.contains(key))
            continue;
        if (!integer(o[key], 0, field.highest, n))
            return fail(fileName,
                        QStringLiteral("\"%1\" must be an integer from 0 to %2")
                            .arg(key, QString::number(qint64(field.highest))));
        field.store(n);
    }
    if (o.contains("clock")) {
        const QStringList parts = o["clock"].toString().split(QLatin1Char(' '));
        bool ok = o["clock"].isString() && parts.size() == device::ClockRegisterCount;
        for (int i = 0; ok && i < parts.size(); ++i)
            ok = hexBytes(parts[i], 1, &s.clock[size_t(i)]);
        if (!ok)
            return fail(fileName, QStringLiteral("\"clock\" must be seven two-digit hex bytes separated by blanks"));
    }
    if (o.contains("clock_running")) {
        if (!o["clock_running"].isBool())
            return fail(fileName, QStringLiteral("\"clock_running\" must be true or false"));
        s.clockRunning = o["clock_running"].toBool();
    }
    if (o.contains("schedule")
        && !(o["schedule"].isString()
             && hexBytes(o["schedule"].toString(), device::ScheduleTableSize, s.schedule.data())))
        return fail(fileName, QStringLiteral("\"schedule\" must be %1 hex digits").arg(2 * device::ScheduleTableSize));
    const QString flash = o.value(QLatin1String("flash")).toString();
    if (o.contains("flash") && !(o["flash"].isString() && hexBytes(flash, device::FlashAreaSize, nullptr)))
        return fail(fileName, QStringLiteral("\"flash\" must be %1 hex digits").arg(2 * device::FlashAreaSize));
    if (o.contains("foreign")) {
        if (!o["foreign"].isArray())
            return fail(fileName, QStringLiteral("\"foreign\" must be a list of {\"vendor\": ..., \"product\": ...}"));
        s.foreign.clear();
        for (const QJsonValue& v : o["foreign"].toArray()) {
            const QJsonObject f = v.toObject();
            if (!v.isObject() || !f["vendor"].isString() || !f["product"].isString())
                return fail(fileName,
                            QStringLiteral("every entry of \"foreign\" needs string \"vendor\" and \"product\""));
            s.foreign.push_back({f["vendor"].toString(), f["product"].toString()});
        }
    }
    if (!flash.isEmpty())
        hexBytes(flash, device::FlashAreaSize, state.flash.data());
    static_cast<VirtualKD718::Settings&>(state) = std::move(s);
    if (hasClock)
        *hasClock = o.contains("clock");
    return {true, QString(), {}};
}

QByteArray SerializeState(const VirtualKD718& device)
{
    // A copy taken under the lock: the device's worker waits only for the
    // copy, not for the JSON text.
    VirtualKD718::State s;
    std::array<uint8_t, device::ClockRegisterCount> clock;
    {
        const auto lock = device.Lock();
        s = device.state();
        clock = device.ClockNow();
    }
    QJsonObject o;
    o["attached"] = s.attached;
    o["mode"] = s.boot ? QStringLiteral("boot") : QStringLiteral("app");
    if (s.product)
        o["product"] = *s.product;
    o["vendor"] = s.vendor;
    o["type"] = int(s.type);
    o["version"] = int(s.version);
    o["id"] = double(s.id);
    QStringList regs;
    for (uint8_t b : clock)
        regs << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    o["clock"] = regs.join(QLatin1Char(' '));
    o["clock_running"] = s.clockRunning;
    o["schedule"] = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(s.schedule.data()), int(s.schedule.size())).toHex().toUpper());
    o["flash"] = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(s.flash.data()), int(s.flash.size())).toHex().toUpper());
    o["latency_ms"] = s.latencyMs;
    o["switch_ms"] = s.switchMs;
    if (s.failAfterSends >= 0)
        o["fail_after_sends"] = s.failAfterSends;
    if (s.removeAfterSends >= 0)
        o["remove_after_sends"] = s.removeAfterSends;
    if (s.port)
        o["port"] = *s.port;
    QJsonArray foreign;
    for (const auto& f : s.foreign)
        foreign.append(QJsonObject {{"vendor", f.vendor}, {"product", f.product}});
    o["foreign"] = foreign;
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

namespace {

QString systemError(int error)
{
    return os::EnglishSystemErrorText(error);
}

FileStamp stampOf(const struct stat& st, QByteArray content)
{
    FileStamp stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    stamp.content = std::move(content);
    return stamp;
}

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The outcome of reading a state file.
struct ReadOutcome {
    enum { Read, Missing, Refused } kind = Refused;
    FileStamp stamp; // when Read
    QString problem; // when Refused
};

// Reads a state file: only a regular file (a symbolic link to one is
// followed) of at most MaxStateFileSize bytes. Anything else is refused
// before it is opened, so a FIFO, a device or a folder is never read from;
// the opened file is checked again.
ReadOutcome readState(const QString& path)
{
    ReadOutcome outcome;
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) != 0) {
        const int error = errno;
        struct stat link;
        if (error == ENOENT && ::lstat(name.constData(), &link) != 0) {
            outcome.kind = ReadOutcome::Missing;
            return outcome;
        }
        outcome.problem = error == ENOENT ? QStringLiteral("a symbolic link to nothing") : systemError(error);
        return outcome;
    }
    const auto refusedKind = [&](mode_t mode) {
        outcome.problem = QStringLiteral("%1, not a regular file; only a regular file is read")
                              .arg(os::EnglishKindOf(mode, QStringLiteral("a named pipe (FIFO)")));
        return outcome;
    };
    const auto tooLarge = [&] {
        outcome.problem = QStringLiteral("larger than %1 bytes, far larger than a state file; it is not read")
                              .arg(MaxStateFileSize);
        return outcome;
    };
    if (!S_ISREG(st.st_mode))
        return refusedKind(st.st_mode);
    if (st.st_size > MaxStateFileSize)
        return tooLarge();
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        outcome.problem = systemError(errno);
        return outcome;
    }
    struct stat opened;
    QByteArray content;
    bool ok = ::fstat(fd, &opened) == 0;
    if (ok && !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return refusedKind(opened.st_mode);
    }
    // Room for the file as it is and one byte more, which tells whether it
    // grew meanwhile; a file that grows gets more room, up to one byte more
    // than the limit, so that a file grown too large is noticed without
    // reading all of it.
    const qsizetype limit = qsizetype(MaxStateFileSize + 1);
    content.resize(std::min<qsizetype>(qsizetype(st.st_size) + 1, limit));
    qsizetype total = 0;
    while (ok && total < limit) {
        if (total == content.size())
            content.resize(std::min<qsizetype>(content.size() * 2, limit));
        const ssize_t n = ::read(fd, content.data() + total, size_t(content.size() - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            outcome.problem = systemError(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            total += n;
        }
    }
    if (ok && ::fstat(fd, &opened) != 0) {
        outcome.problem = systemError(errno);
        ok = false;
    }
    ::close(fd);
    if (!ok)
        return outcome;
    if (total > MaxStateFileSize)
        return tooLarge();
    content.resize(total);
    outcome.kind = ReadOutcome::Read;
    outcome.stamp = stampOf(opened, std::move(content));
    return outcome;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// How a write of the state went.
struct WriteOutcome {
    enum { Written, Failed, ChangedMeanwhile } kind = Failed;
    QString problem;
    FileStamp stamp; // when Written: the file as written
};

// Writes `bytes` to a new temporary file beside `path`, gives it the
// modification time `modifiedMs` (ms since the epoch), and renames it to
// `path`. With `expected` given, the rename happens only when the file at
// `path` is still the one described (checked right before it); a file that
// was absent is only created, never put over one that appeared meanwhile,
// and one that is gone is not made again.
WriteOutcome writeState(const QString& path, const QByteArray& bytes, qint64 modifiedMs, const FileStamp* expected,
                        const std::function<void()>& beforeLastLook = {})
{
    WriteOutcome outcome;
    const QByteArray name = QFile::encodeName(path);
    struct stat before;
    const bool existed = ::stat(name.constData(), &before) == 0;
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = name + '.' + QByteArray::number(qint64(::getpid())) + '-'
            + QByteArray::number(quint64(std::rand()) ^ quint64(QDateTime::currentMSecsSinceEpoch()), 16) + ".tmp";
        // 0666 less the umask, as any new file; an existing file keeps its mode.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            outcome.problem = QStringLiteral("a temporary file beside it cannot be made (%1)").arg(systemError(errno));
            return outcome;
        }
    }
    if (fd < 0) {
        outcome.problem = QStringLiteral("a temporary file beside it cannot be made");
        return outcome;
    }
    const auto drop = [&](const QString& problem, bool changed = false) {
        ::close(fd);
        ::unlink(temporary.constData());
        outcome.kind = changed ? WriteOutcome::ChangedMeanwhile : WriteOutcome::Failed;
        outcome.problem = problem;
        return outcome;
    };
    if (existed && S_ISREG(before.st_mode))
        (void)::fchmod(fd, before.st_mode & 07777);
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(modifiedMs / 1000), long(modifiedMs % 1000) * 1000000L}};
    if (!writeAll(fd, bytes) || ::fdatasync(fd) != 0 || ::futimens(fd, times) != 0)
        return drop(systemError(errno));

    // The last look before the rename: the file must be what this program
    // last saw of it.
    if (beforeLastLook)
        beforeLastLook();
    if (expected) {
        struct stat now;
        const bool exists = ::stat(name.constData(), &now) == 0;
        if (expected->exists && !exists)
            return drop(QStringLiteral("it was deleted while this program ran; it is not made again"), true);
        if (!expected->exists && exists)
            return drop(QStringLiteral("it was made by someone else while this program ran"), true);
        if (exists) {
            bool same = now.st_dev == expected->device && now.st_ino == expected->inode && now.st_size == expected->size
                && sameTime(now.st_mtim, expected->modified) && sameTime(now.st_ctim, expected->changed);
            if (same) {
                const ReadOutcome current = readState(path);
                same = current.kind == ReadOutcome::Read && current.stamp.content == expected->content;
            }
            if (!same)
                return drop(QStringLiteral("it was changed by someone else while this program ran (close the "
                                           "program before editing the file)"),
                            true);
        }
    }
    int renamed;
    if (expected && !expected->exists) {
        renamed = ::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, name.constData(), RENAME_NOREPLACE);
        if (renamed != 0 && errno == EEXIST)
            return drop(QStringLiteral("it was made by someone else while this program ran"), true);
    } else {
        renamed = ::rename(temporary.constData(), name.constData());
    }
    if (renamed != 0)
        return drop(systemError(errno));
    ::close(fd);
    // The rename changed the file's change time: remember the file as it is
    // now under its name.
    struct stat after;
    if (::stat(name.constData(), &after) != 0) {
        outcome.problem = systemError(errno);
        return outcome;
    }
    outcome.kind = WriteOutcome::Written;
    outcome.stamp = stampOf(after, bytes);
    return outcome;
}

// The file that is written: the target of a symbolic link, as a user who
// links a state file from elsewhere expects.
QString resolved(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    const QFileInfo info(path);
    return info.exists() ? info.canonicalFilePath() : path;
}

} // namespace

StateFileResult SaveStateFile(const QString& path, const VirtualKD718& device)
{
    const WriteOutcome written
        = writeState(resolved(path), SerializeState(device), device.ReadClock().sinceMs, nullptr);
    if (written.kind != WriteOutcome::Written)
        return fail(path, written.problem);
    return {true, QString(), {}};
}

StateFileResult LoadStateFile(const QString& path, const QString& defaultVendor, VirtualKD718& device)
{
    const ReadOutcome read = readState(path);
    if (read.kind == ReadOutcome::Refused)
        return fail(path, read.problem);
    if (read.kind == ReadOutcome::Missing) {
        device.state().vendor = defaultVendor;
        const FileStamp absent;
        const WriteOutcome made = writeState(path, SerializeState(device), device.ReadClock().sinceMs, &absent);
        if (made.kind != WriteOutcome::Written)
            return fail(path, made.problem);
        kdInfo(lcSim, "%s: made with the defaults", qPrintable(path));
        return {true, QString(), made.stamp};
    }
    // Parsed into the device's own state, which is left as it was when the
    // file is refused.
    bool hasClock = false;
    const StateFileResult result = ParseState(read.stamp.content, path, defaultVendor, device.state(), &hasClock);
    if (!result.ok)
        return result;
    const VirtualKD718::State& state = device.state();
    // The registers are the clock's reading when the file was last
    // written: a running clock went on since. A file without them leaves
    // the device's own clock as it is (a new device's reads the host's time).
    const qint64 modifiedMs = qint64(read.stamp.modified.tv_sec) * 1000 + read.stamp.modified.tv_nsec / 1000000;
    if (hasClock)
        device.SetClock(state.clock, QDateTime::currentMSecsSinceEpoch() - modifiedMs);
    kdInfo(lcSim, "%s: read", qPrintable(path));
    return {true, QString(), read.stamp};
}

StateWriter::StateWriter(QString path, VirtualKD718& device, const FileStamp* known)
    : path_(resolved(path)), device_(device)
{
    if (known) {
        known_ = *known;
    } else {
        const ReadOutcome read = readState(path_);
        if (read.kind == ReadOutcome::Read)
            known_ = read.stamp;
        else if (read.kind == ReadOutcome::Refused)
            refuse(read.problem);
    }
    timer_.setSingleShot(true);
    timer_.setInterval(WriteDelayMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        sinceWrite_.start();
        WriteSoon();
    });
    // The device may change on a worker thread: the writer's timer runs on
    // its own.
    device_.onChange = [this] {
        dirty_ = true;
        QMetaObject::invokeMethod(this, "schedule", Qt::QueuedConnection);
    };
    // At once, but not on this thread: a station's devices all switch at
    // about the same moment, and their arrivals are handled here.
    device_.onPersonalitySwitched = [this] {
        dirty_ = true;
        WriteSoon();
    };
}

StateWriter::~StateWriter()
{
    device_.onChange = nullptr;
    device_.onPersonalitySwitched = nullptr;
    WaitForWrite();
    Flush();
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

void StateWriter::Flush()
{
    timer_.stop();
    std::lock_guard lock(writeMutex_);
    write();
}

void StateWriter::WaitForWrite()
{
    std::unique_lock lock(flightMutex_);
    flightEnded_.wait(lock, [this] { return !inFlight_; });
}

void FlushAll(const std::vector<StateWriter*>& writers)
{
    for (StateWriter* writer : writers)
        writer->WriteSoon();
    for (StateWriter* writer : writers)
        writer->WaitForWrite();
}

void StateWriter::schedule()
{
    if (timer_.isActive())
        return;
    // Soon after a change; while changes keep coming (a long operation),
    // MinWriteSpacingMs after the write before.
    const qint64 spacing = sinceWrite_.isValid() ? MinWriteSpacingMs - sinceWrite_.elapsed() : 0;
    timer_.start(int(std::max<qint64>(WriteDelayMs, spacing)));
}

void StateWriter::WriteSoon()
{
    timer_.stop();
    // Nothing changed since the last write: no thread of the pool is woken
    // (or started) for it.
    if (!dirty_)
        return;
    {
        std::lock_guard lock(flightMutex_);
        if (inFlight_) {
            again_ = true; // written once more when it has ended
            return;
        }
        inFlight_ = true;
    }
    QThreadPool::globalInstance()->start([this] {
        for (;;) {
            {
                std::lock_guard lock(writeMutex_);
                write();
            }
            std::lock_guard lock(flightMutex_);
            if (!std::exchange(again_, false)) {
                inFlight_ = false;
                flightEnded_.notify_all();
                return;
            }
        }
    });
}

void StateWriter::write()
{
    if (!dirty_ || !mayWrite())
        return;
    dirty_ = false;
    const QByteArray bytes = SerializeState(device_);
    const WriteOutcome written = writeState(path_, bytes, device_.ReadClock().sinceMs, &known_, beforeLastLook);
    switch (written.kind) {
    case WriteOutcome::Written:
        known_ = written.stamp;
        ++writes_;
        kdDebug(lcSim, "%s: written", qPrintable(path_));
        break;
    case WriteOutcome::ChangedMeanwhile: refuse(written.problem); break;
    case WriteOutcome::Failed:
        // Tried again with the next change.
        qCCritical(lcSim, "%s", qPrintable(fail(path_, written.problem).error));
        break;
    }
}

void StateWriter::refuse(const QString& why)
{
    if (!error_.isEmpty())
        return;
    error_ = QStringLiteral("Virtual KD718 state file %1: %2; the virtual device's changes are not written to it")
                 .arg(path_, why);
    qCCritical(lcSim, "%s", qPrintable(error_));
}

bool StateWriter::mayWrite()
{
    if (!error_.isEmpty())
        return false;
    if (lockFd_ < 0) {
        const QByteArray lockPath = QFile::encodeName(path_ + QStringLiteral(".lock"));
        // Never through a link planted under that name (it would make a file where it points).
        lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat lockInfo { };
        if (lockFd_ >= 0 && (::fstat(lockFd_, &lockInfo) != 0 || !S_ISREG(lockInfo.st_mode))) {
            ::close(lockFd_);
            lockFd_ = -1;
            refuse(QStringLiteral("its lock file %1.lock is not a regular file").arg(path_));
            lockFd_ = -2;
            return false;
        }
        if (lockFd_ < 0) {
            const int error = errno;
            refuse(error == ELOOP
                       ? QStringLiteral("its lock file %1.lock is a symbolic link, which is not followed").arg(path_)
                       : QStringLiteral("its lock file cannot be made (%1)").arg(systemError(error)));
            return false;
        }
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(lockFd_);
            lockFd_ = -2; // never try again
            refuse(QStringLiteral("another program drives this virtual device"));
            return false;
        }
    }
    return lockFd_ != -2;
}

} // namespace sim
