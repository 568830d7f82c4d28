// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/DeviceFolder.h"
#include "os/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace sim {

namespace {

// The "attached" key of a state file as it is now; nothing when the file
// cannot be read or parsed (yet: it may be half written).
std::optional<bool> attachedIn(const QString& path, const QString& vendor)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() > MaxStateFileSize || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    VirtualKD718::State state;
    if (!ParseState(file.readAll(), path, vendor, state).ok)
        return std::nullopt;
    return state.attached;
}

} // namespace

DeviceFolder::DeviceFolder(QString folder, QString vendor, SimController& controller, const QStringList& names,
                           const std::vector<VirtualKD718*>& models, std::vector<std::unique_ptr<StateWriter>> writers)
    : folder_(std::move(folder)), vendor_(std::move(vendor)), controller_(controller)
{
    for (int i = 0; i < names.size() && size_t(i) < models.size(); ++i) {
        Device d;
        d.name = names[i];
        d.slot = size_t(i);
        d.model = models[size_t(i)];
        if (size_t(i) < writers.size())
            d.writer = std::move(writers[size_t(i)]);
        devices_.push_back(std::move(d));
    }
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { scan(); });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) { look(path); });
    watcher_.addPath(folder_);
    watch();
}

DeviceFolder::~DeviceFolder() = default;

void DeviceFolder::Flush()
{
    for (Device& d : devices_)
        if (d.writer)
            d.writer->Flush();
}

QString DeviceFolder::fileOf(const QString& name) const
{
    return QDir(folder_).filePath(name + QStringLiteral(".json"));
}

DeviceFolder::Device* DeviceFolder::find(const QString& name)
{
    for (Device& d : devices_)
        if (d.name == name)
            return &d;
    return nullptr;
}

// Every state file of the folder is watched for its "attached" key; a file
// renamed over (a write) is watched again.
void DeviceFolder::watch()
{
    const QStringList watched = watcher_.files();
    for (const QString& name : QDir(folder_).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        const QString path = QDir(folder_).filePath(name);
        if (!watched.contains(path))
            watcher_.addPath(path);
    }
}

void DeviceFolder::scan()
{
    QStringList names = QDir(folder_).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (QString& name : names)
        name.chop(5);
    // A file that left: its device is pulled out.
    for (Device& d : devices_) {
        if (!d.present || names.contains(d.name))
            continue;
        d.present = false;
        kdInfo(lcSim, "%s: state file gone: unplugged", qPrintable(d.name));
        controller_.UnplugAt(d.slot);
    }
    // A file that came (or came back): a new device, plugged in when attached.
    for (const QString& name : names) {
        Device* known = find(name);
        if (known && known->present)
            continue;
        auto model = std::make_unique<VirtualKD718>();
        const StateFileResult loaded = LoadStateFile(fileOf(name), vendor_, *model);
        if (!loaded.ok) {
            // Half written, perhaps: tried again when it changes.
            kdDebug(lcSim, "%s", qPrintable(loaded.error));
            continue;
        }
        Device d;
        d.name = name;
        d.model = model.get();
        d.writer = std::make_unique<StateWriter>(fileOf(name), *model, &loaded.file);
        d.owned = std::move(model);
        kdInfo(lcSim, "%s: state file appeared", qPrintable(name));
        d.slot = controller_.AddDevice(d.model, name);
        if (known)
            *known = std::move(d);
        else
            devices_.push_back(std::move(d));
    }
    watch();
}

void DeviceFolder::look(const QString& path)
{
    const QString name = QFileInfo(path).completeBaseName();
    Device* d = find(name);
    if (!d || !d->present) {
        scan(); // a file that could not be read before may be complete now
        return;
    }
    bool wasAttached = false;
    {
        const auto lock = d->model->Lock();
        wasAttached = d->model->state().attached;
    }
    // (While a device restarts it is unplugged, and still attached.)
    if (const std::optional<bool> attached = attachedIn(path, vendor_); attached && *attached != wasAttached) {
        {
            const auto lock = d->model->Lock();
            d->model->state().attached = *attached;
        }
        // Changed by someone else: the device's state is written on from
        // the file as it is now (only "attached" is taken from it).
        d->writer.reset();
        d->writer = std::make_unique<StateWriter>(path, *d->model);
        if (*attached)
            controller_.PlugAt(d->slot);
        else
            controller_.UnplugAt(d->slot);
    }
    watch();
}

} // namespace sim
