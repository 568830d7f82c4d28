// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "sim/SimController.h"
#include "sim/StateFile.h"
#include "sim/VirtualKD718.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace sim {

// A folder of state files, watched while a program runs: a state file that
// appears is a KD718 plugged in, one that leaves is one pulled out, and a
// file whose "attached" key changes is pulled out or plugged in again. So a
// bench, or a production line, can be tried and tested without hardware.
//
// The devices found at start are the controller's slots 0.. in the order of
// `names`, with their models owned by the caller and their writers handed
// over; those that appear later are owned here. The folder's own writes
// (a temporary file renamed over the state file) change no "attached" and so
// plug nothing. Of a file changed by someone else only "attached" is taken;
// the device's state is written on over it.
class DeviceFolder : public QObject {
public:
    DeviceFolder(QString folder, QString vendor, SimController& controller, const QStringList& names,
                 const std::vector<VirtualKD718*>& models, std::vector<std::unique_ptr<StateWriter>> writers);
    ~DeviceFolder() override;

    // Writes every changed device back now.
    void Flush();

private:
    struct Device {
        QString name;
        size_t slot = 0;
        VirtualKD718* model = nullptr;
        std::unique_ptr<VirtualKD718> owned; // a device that appeared later
        std::unique_ptr<StateWriter> writer;
        bool present = true; // its file is in the folder
    };
    QString fileOf(const QString& name) const;
    void scan();
    void look(const QString& path);
    Device* find(const QString& name);
    void watch();

    QString folder_;
    QString vendor_;
    SimController& controller_;
    QFileSystemWatcher watcher_;
    std::vector<Device> devices_; // the latest device of each name
};

} // namespace sim
