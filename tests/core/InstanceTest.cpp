// SPDX-License-Identifier: GPL-3.0-or-later
// Taking the single-instance marker without a window: at once when it is
// free, after a second look when it is held, never when no folder can hold
// it.
#include "core/Instance.h"
#include "core/InstanceAcquisition.h"
#include "os/InstanceMarker.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

using core::InstanceAcquisition;
using Outcome = core::InstanceAcquisition::Outcome;

namespace {

// Runs the acquisition against markers in a temporary folder, with the delay function replaced by
// a lambda that keeps the callback instead of waiting. Each row decides whether another marker
// holds the name and whether it lets go before the callback runs. The test calls that callback
// itself in place of the event loop, so no row depends on timing. The other test points the marker
// at a folder that does not exist and expects a failure with no delay requested.
TEST(InstanceAcquisition, FirstLookAndSecondLook)
{
    enum class Holder { None, Stays, LeavesDuringTheWait };
    const struct {
        const char* name;
        Holder holder;
        std::vector<int> delays;
        Outcome outcome;
    } rows[] = {
        {"free", Holder::None, {}, Outcome::Taken},
        {"held", Holder::Stays, {InstanceAcquisition::SecondLookMs}, Outcome::Busy},
        {"released during the wait", Holder::LeavesDuringTheWait, {InstanceAcquisition::SecondLookMs}, Outcome::Taken},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        os::InstanceMarker holder(core::MarkerName, folder.path());
        if (row.holder != Holder::None) {
            ASSERT_EQ(holder.TryAdd(), os::InstanceMarker::Result::Taken);
        }

        // Same name and folder as the holder, so the two compete although both live in one
        // process.
        os::InstanceMarker marker(core::MarkerName, folder.path());
        std::vector<int> delays;
        std::function<void()> later;
        InstanceAcquisition acquisition(marker, [&](int ms, QObject*, std::function<void()> fn) {
            delays.push_back(ms);
            later = std::move(fn);
        });
        std::vector<Outcome> finished;
        // Connected before Start because a free marker is settled inside that call, and its signal
        // would be missed afterwards.
        QObject::connect(&acquisition, &InstanceAcquisition::finished, [&](Outcome o) { finished.push_back(o); });
        acquisition.Start();
        if (row.holder != Holder::None) {
            EXPECT_EQ(acquisition.outcome(), Outcome::Pending) << "the second look comes from the event loop";
            EXPECT_TRUE(finished.empty());
            ASSERT_TRUE(later);
            // Letting go must fall between Start and the callback: earlier, the first look would
            // succeed with no delay; later, the second look would still end as Busy.
            if (row.holder == Holder::LeavesDuringTheWait)
                holder.Remove();
            later();
        }
        EXPECT_EQ(delays, row.delays);
        EXPECT_EQ(acquisition.outcome(), row.outcome);
        EXPECT_EQ(finished, std::vector<Outcome> {row.outcome});
        EXPECT_EQ(marker.Held(), row.outcome == Outcome::Taken);
    }
}

TEST(InstanceAcquisition, UnusableFolderFailsWithoutASecondLook)
{
    QTemporaryDir base;
    const QString missing = base.filePath(QStringLiteral("gone"));
    os::InstanceMarker marker(core::MarkerName, missing);
    int delays = 0;
    InstanceAcquisition acquisition(marker, [&](int, QObject*, std::function<void()>) { ++delays; });
    acquisition.Start();
    EXPECT_EQ(acquisition.outcome(), Outcome::Failed);
    EXPECT_EQ(delays, 0) << "no second look: nobody holds it";
    EXPECT_TRUE(acquisition.Failure().startsWith(missing + QStringLiteral(": "))) << qPrintable(acquisition.Failure());
}

} // namespace
