// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/BenchModel.h"
#include "station/StationTexts.h"
#include "device/Result.h"

#include <QRegularExpression>

#include <algorithm>

namespace station {

// Keeps the bench's device table as a Qt table model, with one place for what the hub reports and
// what the running actions report. The hub's three signals add rows, give a returning device its
// old row, or mark a row as away; SetBusy, SetPhase, SetProgress, SetOffset and Finish then move a
// row through an action. A row outlives its session, so its outcome can still be read after the
// device is unplugged. Callers address rows by key, because an index shifts whenever a row is
// sorted in by port or removed.
BenchModel::BenchModel(core::DeviceHub& hub, QObject* parent) : QAbstractTableModel(parent)
{
    connect(&hub, &core::DeviceHub::deviceAccepted, this, [this](core::DeviceSession* s) { accepted(s); });
    connect(&hub, &core::DeviceHub::deviceRemoved, this, [this](core::DeviceSession* s) { removed(s); });
    connect(
        &hub, &core::DeviceHub::deviceUnidentified, this,
        [this](const QString& path, const QString& port, const device::Result& why) { unidentified(path, port, why); });
}

int BenchModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells have no children: the table is flat.
    return parent.isValid() ? 0 : int(rows_.size());
}

int BenchModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

namespace {

// "1-1.2" before "1-1.10": the numbers of a port path compared as numbers.
bool portBefore(const QString& a, const QString& b)
{
    static const QRegularExpression separators(QStringLiteral("[-.:]"));
    const QStringList x = a.split(separators), y = b.split(separators);
    // "1-1.2" and "1-1.10" split into 1, 1, 2 and 1, 1, 10. The first two parts tie and 2 < 10
    // decides, where a text comparison would put "10" first.
    for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i) {
        bool xn = false, yn = false;
        const uint xv = x[i].toUInt(&xn), yv = y[i].toUInt(&yn);
        if (xn && yn && xv != yv)
            return xv < yv;
        // Text decides only when at least one part is not a number.
        if (!(xn && yn) && x[i] != y[i])
            return x[i] < y[i];
    }
    // All shared parts tie, so the shorter path goes first: "1-1" before "1-1.2". Equal paths give
    // false, as a strict order needs.
    return x.size() < y.size();
}

QString stateText(const BenchRow& r)
{
    QString text;
    switch (r.state) {
    case RowState::Idle: text = IdleText(); break;
    case RowState::Busy: text = r.phase; break;
    case RowState::Done: text = DoneText(); break;
    case RowState::Failed: text = FailedText(); break;
    case RowState::Unidentified: text = UnidentifiedText(); break;
    }
    // An idle row whose device is away reads only as left; any other keeps its state in brackets,
    // so a result is not lost on unplugging. Unidentified rows are not marked present, and without
    // the exception they would read as left too.
    if (!r.present && r.state != RowState::Unidentified)
        text = r.state == RowState::Idle ? LeftText() : QStringLiteral("%1 (%2)").arg(LeftText(), text);
    return text;
}

} // namespace

QVariant BenchModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const BenchRow& r = rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case Port: return r.port.isEmpty() ? NoPortText() : r.port;
        case Identifier: return r.id ? QString::number(*r.id) : NoPortText();
        case Personality: return ModeText(r.mode);
        case Version: return r.version >= 0 ? QString::number(r.version) : NoPortText();
        // clockRead tells a clock that was never read from one that was read but gave no offset,
        // which OffsetText words itself.
        case Clock: return r.clockRead ? OffsetText(r.offset) : NoPortText();
        case State: return stateText(r);
        case Progress: return r.state == RowState::Busy ? QStringLiteral("%1 %").arg(r.progress) : QString();
        case Outcome: return r.outcome;
        default: return {};
        }
    // The bare number behind the "40 %" display text, given only while the row is busy.
    case ProgressRole:
        if (index.column() == Progress && r.state == RowState::Busy)
            return r.progress;
        return {};
    case Qt::ToolTipRole:
        return index.column() == Outcome && !r.outcome.isEmpty() ? QVariant(r.outcome) : QVariant(r.path);
    case Qt::BackgroundRole:
        // Away: greyed, but a failure stays red (a device pulled mid-run).
        if (!r.present && r.state != RowState::Busy && r.state != RowState::Failed)
            return RowAway;
        switch (r.state) {
        case RowState::Busy: return RowBusy;
        case RowState::Done: return RowSuccess;
        case RowState::Failed:
        case RowState::Unidentified: return RowFailure;
        case RowState::Idle: break;
        }
        return {};
    case Qt::ForegroundRole:
        // A busy row stays black even while its device is away.
        return !r.present && r.state != RowState::Busy ? QVariant(QColor(Qt::darkGray)) : QVariant(QColor(Qt::black));
    default: return {};
    }
}

QVariant BenchModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return ColumnTitle(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// The pointer holds only until rows_ next gains or loses a row, so don't keep it across insert()
// or an erase.
BenchRow* BenchModel::ByKey(int key)
{
    const int i = IndexOf(key);
    return i < 0 ? nullptr : &rows_[size_t(i)];
}

int BenchModel::IndexOf(int key) const
{
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].key == key)
            return int(i);
    return -1;
}

std::vector<int> BenchModel::Keys() const
{
    std::vector<int> keys;
    for (const BenchRow& r : rows_)
        keys.push_back(r.key);
    return keys;
}

// Reports the whole row, since one change of state can alter several cells and the colours. An
// unknown key does nothing.
void BenchModel::changed(int key)
{
    const int i = IndexOf(key);
    if (i >= 0)
        emit dataChanged(index(i, 0), index(i, ColumnCount - 1));
}

// Copies the session's data into the row, so it can still be shown once the session is gone. Only
// an unidentified state is reset; busy, done and failed survive a reconnection. The caller must
// notify the views.
void BenchModel::take(BenchRow& row, core::DeviceSession* session)
{
    row.session = session;
    row.present = true;
    row.path = session->Path();
    row.port = session->Usb().port;
    row.id = session->identity().id;
    row.mode = session->mode();
    row.version = session->identity().version;
    if (row.state == RowState::Unidentified) {
        row.state = RowState::Idle;
        row.outcome.clear();
    }
}

// In the order of the ports (a jig's slots), whichever device identified
// first; devices without a port after them, in the order they came.
void BenchModel::insert(BenchRow row)
{
    size_t at = rows_.size();
    // With rows 1-1, 1-3 and one without a port, a new 1-2 lands at index 1. A row without a port
    // skips the search and goes last.
    if (!row.port.isEmpty())
        for (size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i].port.isEmpty() || portBefore(row.port, rows_[i].port)) {
                at = i;
                break;
            }
    beginInsertRows({}, int(at), int(at));
    rows_.insert(rows_.begin() + ptrdiff_t(at), std::move(row));
    endInsertRows();
}

void BenchModel::accepted(core::DeviceSession* session)
{
    for (const BenchRow& r : rows_)
        if (r.session == session)
            return;
    const QString port = session->Usb().port;
    const std::optional<uint32_t> id = session->identity().id;
    // The row it had: on the same port where both know one, else by its
    // identifier (a device without one always gets a row of its own).
    for (BenchRow& r : rows_) {
        // A present row belongs to a connected device and must not be taken over.
        if (r.present)
            continue;
        // When both ports are known the port alone decides, even if the identifiers differ.
        // Otherwise `id &&` stops two missing identifiers from matching, and unidentified rows are
        // passed over because unidentified() leaves an earlier device's identifier in place.
        const bool same = !port.isEmpty() && !r.port.isEmpty()
            ? r.port == port
            : (id && r.id == id && r.state != RowState::Unidentified);
        if (same) {
            take(r, session);
            changed(r.key);
            return;
        }
    }
    BenchRow row;
    row.key = nextKey_++;
    take(row, session);
    insert(std::move(row));
}

void BenchModel::removed(core::DeviceSession* session)
{
    for (BenchRow& r : rows_)
        if (r.session == session || (r.present && r.path == session->Path())) {
            r.session = nullptr;
            // State and outcome stay as they were; only the presence changes.
            r.present = false;
            changed(r.key);
        }
}

void BenchModel::unidentified(const QString& path, const QString& port, const device::Result& why)
{
    // Every KD718 seen is on the bench, also one that never identified.
    for (BenchRow& r : rows_) {
        // The path counts only when the report carries no port.
        const bool same = !port.isEmpty() ? r.port == port : r.path == path;
        if (same && !r.present && r.state != RowState::Busy) {
            r.path = path;
            r.state = RowState::Unidentified;
            r.outcome = UnidentifiedReason(why);
            changed(r.key);
            return;
        }
        if (same && r.state == RowState::Busy)
            return; // its job says how the device did not come back
    }
    BenchRow row;
    row.key = nextKey_++;
    row.path = path;
    row.port = port;
    row.state = RowState::Unidentified;
    row.outcome = UnidentifiedReason(why);
    insert(std::move(row));
}

void BenchModel::SetBusy(int key, const QString& phase, int progress)
{
    if (BenchRow* r = ByKey(key)) {
        r->state = RowState::Busy;
        r->phase = phase;
        r->progress = progress;
        changed(key);
    }
}

void BenchModel::SetPhase(int key, const QString& phase)
{
    // Repeated reports of the same phase cause no repaint.
    if (BenchRow* r = ByKey(key); r && r->phase != phase) {
        r->phase = phase;
        changed(key);
    }
}

void BenchModel::SetProgress(int key, int progress)
{
    if (BenchRow* r = ByKey(key); r && r->progress != progress) {
        r->progress = progress;
        changed(key);
    }
}

void BenchModel::Finish(int key, bool ok, const QString& outcome)
{
    if (BenchRow* r = ByKey(key)) {
        r->state = ok ? RowState::Done : RowState::Failed;
        // A failed action keeps the percentage it had reached.
        r->progress = ok ? 100 : r->progress;
        r->outcome = outcome;
        changed(key);
    }
}

void BenchModel::SetOffset(int key, std::optional<qint64> offset)
{
    if (BenchRow* r = ByKey(key)) {
        r->clockRead = true;
        r->offset = offset;
        changed(key);
    }
}

void BenchModel::Bind(int key, core::DeviceSession* session)
{
    BenchRow* r = ByKey(key);
    if (!r || !session)
        return;
    // The same session may sit in another row the hub's arrival made for it.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].key != key && rows_[i].session == session && rows_[i].state != RowState::Busy) {
            // Busy rows are spared above, since a job still reports to them by key.
            beginRemoveRows({}, int(i), int(i));
            rows_.erase(rows_.begin() + ptrdiff_t(i));
            endRemoveRows();
            break;
        }
    // The erase may have moved this row: from index 3 to 2 if the duplicate sat at 1. The old
    // pointer would then name the wrong row, so it is looked up again.
    r = ByKey(key);
    take(*r, session);
    changed(key);
}

void BenchModel::ClearAway()
{
    // Runs backwards, so an erase shifts only rows already visited.
    for (int i = int(rows_.size()) - 1; i >= 0; --i) {
        const BenchRow& r = rows_[size_t(i)];
        // A busy row stays even when its device is away, as its job has yet to finish it.
        if (r.present || r.state == RowState::Busy)
            continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
}

} // namespace station
