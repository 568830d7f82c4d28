#include "sim/StateFile.h"
#include "platform/Logging.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

#include <cctype>
#include <functional>

namespace sim {

namespace {

StateFileResult fail(const QString& fileName, const QString& problem)
{
    return {false, QStringLiteral("Virtual KD718 state file %1: %2").arg(fileName, problem)};
}

bool hexBytes(const QString& text, int count, uint8_t* out)
{
    if (text.size() != 2 * count)
        return false;
    const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    for (QChar c : text)
        if (!isxdigit(c.toLatin1()))
            return false;
    if (bytes.size() != count)
        return false;
    std::copy(bytes.begin(), bytes.end(), out);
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
                           VirtualKD718::State& state)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(fileName, QStringLiteral("not valid JSON at offset %1 (%2)")
                                  .arg(parseError.offset).arg(parseError.errorString()));
    if (!document.isObject())
        return fail(fileName, QStringLiteral("the top level is not a JSON object"));
    const QJsonObject o = document.object();

    static const QSet<QString> known = {
        "attached", "mode", "product", "vendor", "type", "version", "id", "clock", "clock_running",
        "schedule", "flash", "latency_ms", "switch_ms", "foreign", "fail_after_sends",
        "remove_after_sends"};
    for (const QString& key : o.keys())
        if (!known.contains(key))
            return fail(fileName, QStringLiteral("unknown key \"%1\"").arg(key));

    VirtualKD718::State s = state;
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
            return fail(fileName, QStringLiteral("\"%1\" must be an integer from 0 to %2")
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
        && !(o["schedule"].isString() && hexBytes(o["schedule"].toString(), device::ScheduleTableSize, s.schedule.data())))
        return fail(fileName, QStringLiteral("\"schedule\" must be %1 hex digits").arg(2 * device::ScheduleTableSize));
    if (o.contains("flash")
        && !(o["flash"].isString() && hexBytes(o["flash"].toString(), device::FlashAreaSize, s.flash.data())))
        return fail(fileName, QStringLiteral("\"flash\" must be %1 hex digits").arg(2 * device::FlashAreaSize));
    if (o.contains("foreign")) {
        if (!o["foreign"].isArray())
            return fail(fileName, QStringLiteral("\"foreign\" must be a list of {\"vendor\": ..., \"product\": ...}"));
        s.foreign.clear();
        for (const QJsonValue& v : o["foreign"].toArray()) {
            const QJsonObject f = v.toObject();
            if (!v.isObject() || !f["vendor"].isString() || !f["product"].isString())
                return fail(fileName, QStringLiteral("every entry of \"foreign\" needs string \"vendor\" and \"product\""));
            s.foreign.push_back({f["vendor"].toString(), f["product"].toString()});
        }
    }
    state = std::move(s);
    return {true, QString()};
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
    QJsonArray foreign;
    for (const auto& f : s.foreign)
        foreign.append(QJsonObject{{"vendor", f.vendor}, {"product", f.product}});
    o["foreign"] = foreign;
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

StateFileResult SaveStateFile(const QString& path, const VirtualKD718& device)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(path, file.errorString());
    file.write(SerializeState(device));
    if (!file.commit())
        return fail(path, file.errorString());
    return {true, QString()};
}

StateFileResult LoadStateFile(const QString& path, const QString& defaultVendor, VirtualKD718& device)
{
    QFile file(path);
    if (!file.exists()) {
        device.state().vendor = defaultVendor;
        return SaveStateFile(path, device);
    }
    if (!file.open(QIODevice::ReadOnly))
        return fail(path, file.errorString());
    const QByteArray json = file.readAll();
    VirtualKD718::State state = device.state();
    const StateFileResult result = ParseState(json, path, defaultVendor, state);
    if (!result.ok)
        return result;
    device.state() = state;
    device.SetClock(state.clock); // the clock runs from the moment it was loaded
    return result;
}

StateWriter::StateWriter(QString path, VirtualKD718& device) : path_(std::move(path)), device_(device)
{
    remember();
    timer_.setSingleShot(true);
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, [this] { Flush(); });
    // The device may change on a worker thread: the writer's timer runs on
    // its own.
    device_.onChange = [this] {
        dirty_ = true;
        QMetaObject::invokeMethod(this, [this] {
            if (!timer_.isActive())
                timer_.start();
        }, Qt::QueuedConnection);
    };
    device_.onPersonalitySwitched = [this] {
        dirty_ = true;
        Flush();
    };
}

StateWriter::~StateWriter()
{
    device_.onChange = nullptr;
    device_.onPersonalitySwitched = nullptr;
    Flush();
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

void StateWriter::Flush()
{
    timer_.stop();
    if (!dirty_ || !mayWrite())
        return;
    dirty_ = false;
    const StateFileResult saved = SaveStateFile(path_, device_);
    if (!saved.ok) {
        qCCritical(lcSim, "%s", qPrintable(saved.error));
        return;
    }
    remember();
    ++writes_;
}

void StateWriter::remember()
{
    const QFileInfo info(path_);
    knownModified_ = info.exists() ? info.lastModified() : QDateTime();
    knownSize_ = info.exists() ? info.size() : -1;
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
        lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd_ < 0) {
            refuse(QStringLiteral("its lock file cannot be made (%1)").arg(QString::fromLocal8Bit(strerror(errno))));
            return false;
        }
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(lockFd_);
            lockFd_ = -2; // never try again
            refuse(QStringLiteral("another program drives this virtual device"));
            return false;
        }
    }
    if (lockFd_ == -2)
        return false;
    const QFileInfo info(path_);
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    if (modified != knownModified_ || size != knownSize_) {
        refuse(QStringLiteral("it was changed by someone else while this program ran (close the program before "
                              "editing the file)"));
        return false;
    }
    return true;
}

} // namespace sim
