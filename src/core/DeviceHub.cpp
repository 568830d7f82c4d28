// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/DeviceHub.h"
#include "os/Logging.h"
#include "device/Identification.h"
#include "device/Result.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace core {

using device::Identification;
using device::Mode;
using device::ModeName;
using device::ModeOfProduct;
using device::Result;

QString LeftWhileIdentified()
{
    return QStringLiteral("it left while it was being identified");
}

DeviceHub::DeviceHub(hid::HidController& hid, QString vendor, Acceptance acceptance, os::IWait* inlineWait,
                     QObject* parent)
    : QObject(parent), hid_(hid), vendor_(std::move(vendor)), acceptance_(acceptance), inlineWait_(inlineWait)
{
}

DeviceHub::~DeviceHub()
{
    // Detached first, so no arrival adds a session during the teardown. Every session is told to
    // stop before the first is joined, so they wind down together and not one after another.
    Detach();
    StopAll();
    sessions_.clear(); // joins the workers
}

void DeviceHub::Attach()
{
    hid_.SetHandlers([this](hid::IHidDevice* d) { onArrival(d); }, [this](hid::IHidDevice* d) { onRemoval(d); });
}

void DeviceHub::Detach()
{
    hid_.DetachHandlers();
}

std::vector<DeviceSession*> DeviceHub::Sessions() const
{
    std::vector<DeviceSession*> list;
    // The mode stays None until identified() accepts the device, so a session still being
    // identified is left out here and in Twin().
    for (const auto& s : sessions_)
        if (!s->Removed() && s->mode() != Mode::None)
            list.push_back(s.get());
    return list;
}

QString DeviceHub::Twin(const DeviceSession* session) const
{
    if (!session->identity().id)
        return {};
    const QString port = session->Usb().port;
    for (DeviceSession* other : Sessions()) {
        if (other == session || other->identity().id != session->identity().id)
            continue;
        const QString otherPort = other->Usb().port;
        // An unknown port counts as a possible match. Same identifier on 1-1 and 1-2: no twin; on
        // 1-1 and an empty port: twin.
        if (port.isEmpty() || otherPort.isEmpty() || otherPort == port)
            return other->Path();
    }
    return {};
}

bool DeviceHub::Busy() const
{
    return std::any_of(sessions_.begin(), sessions_.end(), [](const auto& s) { return s->Busy(); });
}

void DeviceHub::StopAll()
{
    for (auto& s : sessions_)
        s->Stop();
}

void DeviceHub::ReleaseAll()
{
    for (auto& s : sessions_)
        s->Release();
}

void DeviceHub::JoinAll()
{
    for (auto& s : sessions_)
        s->Join();
}

void DeviceHub::setAccessProblem(const QString& node)
{
    if (accessProblem_ == node)
        return;
    accessProblem_ = node;
    emit accessProblemChanged(node);
}

void DeviceHub::onArrival(hid::IHidDevice* device)
{
    if (acceptance_ == Acceptance::FirstOnly && accepted_)
        return; // while a device is accepted, every arrival is ignored
    if (device->VendorName() != vendor_)
        return;
    std::shared_ptr<hid::IHidDevice> shared = hid_.Share(device);
    if (!shared)
        return; // not (or no longer) the controller's
    active_ = shared;
    if (!device->OpenFile()) {
        const int error = device->OpenError();
        // Missing rights become a lasting state, cleared once this device opens or leaves; other
        // errors are reported once through deviceUnidentified and leave the access problem as it
        // was.
        if (error == EACCES || error == EPERM) {
            qCWarning(lcDevice, "no access to %s", qPrintable(device->Path()));
            accessDevice_ = device;
            setAccessProblem(device->Path());
        } else {
            // A KD718 seen but never identified is still reported.
            emit deviceUnidentified(device->Path(), device->Usb().port,
                                    error == ENODEV || error == ENOENT
                                        ? Result::Fail(QStringLiteral("identifying the device"), LeftWhileIdentified())
                                        : Result::Fail(QStringLiteral("opening the device"),
                                                       error != 0 ? QString::fromLocal8Bit(strerror(error))
                                                                  : QStringLiteral("it could not be opened")));
        }
        return;
    }
    if (device == accessDevice_) {
        accessDevice_ = nullptr;
        setAccessProblem(QString());
    }

    auto owned = std::make_unique<DeviceSession>(std::move(shared), inlineWait_, this);
    DeviceSession* session = owned.get();
    // Owned and connected before Run(): with an inline wait the whole identification, its callback
    // and finished() happen inside that call, and release() must find the session here.
    sessions_.push_back(std::move(owned));
    connect(session, &DeviceSession::finished, this, &DeviceHub::operationEnded);
    // Identification is an operation of its own: nothing else is sent to the
    // device meanwhile, and further arrivals wait for it.
    auto id = std::make_shared<Identification>();
    // The job fills *id before its completion is handed over, so the callback can read it without
    // a lock. It carries the full outcome, which is why the bare Result is ignored.
    Run(
        session,
        [id](device::Transport& link) {
            *id = Identify(link);
            // Not a KD718: closed here, on the device's own worker.
            if (id->outcome == Identification::NotKD718)
                link.ActiveDevice->CloseFile();
            return id->result;
        },
        [this, session, id](const Result&) { identified(session, *id); }, this);
}

bool DeviceHub::Run(DeviceSession* session, DeviceSession::Job job, DeviceSession::Done done, QObject* context)
{
    if (!session || session->Busy())
        return false;
    // The hold is taken before the session runs, because an inline job is over when Run() returns:
    // operationEnded() has then already lifted it, and a hold set afterwards would stay.
    const bool hold = acceptance_ == Acceptance::FirstOnly && !holding_;
    if (hold) {
        holding_ = true;
        hid_.HoldArrivals(true);
    }
    if (!session->Run(std::move(job), std::move(done), context)) {
        // A refused job emits no finished(), so the hold is undone here, but only if this call
        // took it and no other session works; otherwise operationEnded() lifts it.
        if (hold && !Busy()) {
            holding_ = false;
            hid_.HoldArrivals(false);
        }
        return false;
    }
    return true;
}

void DeviceHub::identified(DeviceSession* session, const Identification& id)
{
    session->SetIdentity(id);
    hid::IHidDevice* device = session->Device();
    // A type that was read and is not a KD718's is another product of the
    // vendor; a type that could not be read is a KD718 that did not answer.
    const bool typeUnread = id.outcome == Identification::NotKD718 && !id.result.failure().transaction.isEmpty();
    // Example: NotKD718 with a named failed transaction means the type was unread, so it is
    // reported; NotKD718 without one is another product and is released with no signal.
    const bool otherProduct = id.outcome == Identification::NotKD718 && !typeUnread;
    if (!otherProduct && session->Removed())
        emit deviceUnidentified(session->Path(), session->Usb().port,
                                Result::Fail(QStringLiteral("identifying the device"), LeftWhileIdentified()));
    else if (typeUnread || id.outcome == Identification::VersionUnread)
        emit deviceUnidentified(session->Path(), session->Usb().port, id.result);
    switch (id.outcome) {
    // This runs inside the session's done callback, so release() only lists the session and asks
    // it to stop; the sweep after finished() deletes it.
    case Identification::NotKD718: release(session); return;
    case Identification::VersionUnread:
        // Left open and not accepted.
        emit versionUnread(session);
        release(session);
        return;
    case Identification::Identified: break;
    }
    // Looked at again, since the device may have left, or another been accepted, after onArrival()
    // checked.
    if (session->Removed() || (acceptance_ == Acceptance::FirstOnly && accepted_)) {
        release(session);
        return;
    }
    // Set before the signal: the mode makes the session show in Sessions(), and DeviceFollow
    // compares it on deviceAccepted.
    session->SetMode(ModeOfProduct(device->ProductName()));
    if (acceptance_ == Acceptance::FirstOnly)
        accepted_ = session;
    kdInfo(lcDevice, "%s: %s, version %d, identifier %s", qPrintable(session->Path()),
           qPrintable(ModeName(session->mode())), id.version, id.id ? qPrintable(QString::number(*id.id)) : "unread");
    emit deviceAccepted(session);
}

void DeviceHub::onRemoval(hid::IHidDevice* device)
{
    if (device == accessDevice_) {
        accessDevice_ = nullptr;
        setAccessProblem(QString());
    }
    for (auto& s : sessions_) {
        if (s->Device() != device || s->Removed())
            continue;
        // Read before accepted_ is cleared below. Clearing must come before release(), which
        // refuses the accepted session.
        const bool wasAccepted = s.get() == accepted_ || (acceptance_ == Acceptance::All && s->mode() != Mode::None);
        if (s.get() == accepted_)
            accepted_ = nullptr;
        DeviceSession* session = s.get();
        // Closed on its worker once its operation is over, never here.
        session->MarkRemoved();
        if (wasAccepted)
            emit deviceRemoved(session);
        // A busy session is left to operationEnded(), which lists removed sessions once they are
        // done.
        if (!session->Busy())
            release(session);
        // release() may have erased from sessions_, so the loop must not go on.
        return;
    }
}

void DeviceHub::release(DeviceSession* session)
{
    if (session == accepted_)
        return;
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.get() == session; });
    if (it == sessions_.end())
        return;
    // Listed once at most: sweep() removes one entry for each session it deletes, and a second
    // would be left pointing at a deleted object.
    if (std::find(letGo_.begin(), letGo_.end(), session) == letGo_.end())
        letGo_.push_back(session);
    session->Stop();
    if (session->InCallback())
        return; // its finished() follows and ends it
    sweep();
    // An idle session emits no finished() to trigger this, so the hold is lifted and idle emitted
    // from here.
    if (!Busy())
        operationEnded();
}

void DeviceHub::sweep()
{
    // A session whose callback runs (a modal box of its done callback, whose
    // event loop delivered the removal) stays until finished() comes.
    for (auto it = letGo_.begin(); it != letGo_.end();) {
        DeviceSession* session = *it;
        if (session->InCallback() || session->Busy()) {
            ++it;
            continue;
        }
        it = letGo_.erase(it);
        auto owned
            = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.get() == session; });
        if (owned == sessions_.end())
            continue;
        // Ownership passes from the unique_ptr to deleteLater(); erasing the entry as it was would
        // destroy the session on the spot. The hub is still its QObject parent, so it goes with
        // the hub at the latest.
        DeviceSession* raw = owned->release();
        sessions_.erase(owned);
        raw->disconnect(this);
        // Deleted from the event loop: the code that released it may still
        // be on the stack.
        raw->deleteLater();
    }
}

void DeviceHub::operationEnded()
{
    // A removed device's session goes once its operation and its callbacks
    // are over.
    for (auto& s : sessions_)
        if (s->Removed() && s.get() != accepted_ && std::find(letGo_.begin(), letGo_.end(), s.get()) == letGo_.end())
            letGo_.push_back(s.get());
    sweep();
    if (Busy())
        return;
    if (holding_) {
        // Cleared first: should lifting the hold deliver an arrival at once, the identification it
        // starts takes a hold of its own.
        holding_ = false;
        hid_.HoldArrivals(false);
    }
    emit idle();
}

} // namespace core
