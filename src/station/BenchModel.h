// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "core/DeviceHub.h"
#include "device/Identification.h"
#include "device/Result.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QPointer>

#include <optional>
#include <vector>

namespace station {

// The panels' colours of the window, for the rows.
inline const QColor RowBusy {255, 255, 0};
inline const QColor RowSuccess {106, 255, 106};
inline const QColor RowFailure {255, 106, 106};
inline const QColor RowAway {224, 224, 224};

enum class RowState { Idle, Busy, Done, Failed, Unidentified };

// One KD718 of the bench, from its first arrival until the row is cleared.
// A row outlives its device's sessions: a restart, or an unplug and a plug,
// gives it the device's next session.
struct BenchRow {
    int key = 0;  // stable for the row's life (indexes change when rows are cleared)
    QString port; // the USB port; empty where none is known
    QString path; // the last path it had
    std::optional<uint32_t> id;
    device::Mode mode = device::Mode::None;
    int32_t version = -1;                  // -1: not read
    bool clockRead = false;                // the clock was read: `offset` holds its distance from the host's
    std::optional<qint64> offset;          // seconds; none: the clock holds no valid time
    QPointer<core::DeviceSession> session; // null while the device is away
    bool present = false;
    RowState state = RowState::Idle;
    QString phase;
    int progress = 0;
    QString outcome; // the last outcome in words
};

// The table of the bench, fed by the hub: one row for each KD718 as it
// comes, kept greyed when it leaves until it comes back (on the same port
// where ports are known, else with the same identifier) or is cleared.
class BenchModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Port, Identifier, Personality, Version, Clock, State, Progress, Outcome, ColumnCount };
    // The progress bar's position (int) while busy, else an invalid value.
    static constexpr int ProgressRole = Qt::UserRole + 1;

    explicit BenchModel(core::DeviceHub& hub, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const BenchRow& Row(int index) const { return rows_[size_t(index)]; }
    BenchRow* ByKey(int key);
    int IndexOf(int key) const;
    std::vector<int> Keys() const;

    // A job's view of its row.
    void SetBusy(int key, const QString& phase, int progress = 0);
    void SetPhase(int key, const QString& phase);
    void SetProgress(int key, int progress);
    void Finish(int key, bool ok, const QString& outcome);
    void SetOffset(int key, std::optional<qint64> offset);
    // The device came back as `session` (a followed restart).
    void Bind(int key, core::DeviceSession* session);
    // Removes the rows of devices that are away (busy ones stay).
    void ClearAway();

private:
    void accepted(core::DeviceSession* session);
    void removed(core::DeviceSession* session);
    void unidentified(const QString& path, const QString& port, const device::Result& why);
    void insert(BenchRow row);
    void take(BenchRow& row, core::DeviceSession* session);
    void changed(int key);

    std::vector<BenchRow> rows_;
    int nextKey_ = 1;
};

} // namespace station
