// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' real wait: it dispatches events while it lasts, lasts at least
// its time, and a wait of 0 returns at once without dispatching anything.
#include "support/CoreSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(PumpingWait, DispatchesEventsAndLastsAtLeastItsTime)
{
    testing_support::PumpingWait wait;
    int fired = 0;
    QTimer::singleShot(10, [&] { ++fired; });
    QTimer::singleShot(30, [&] { ++fired; });
    QElapsedTimer clock;
    clock.start();
    wait.WaitPumping(80);
    EXPECT_GE(clock.elapsed(), 80);
    EXPECT_EQ(fired, 2);
}

TEST(PumpingWait, ZeroReturnsWithoutDispatching)
{
    testing_support::PumpingWait wait;
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    wait.WaitPumping(0);
    EXPECT_FALSE(fired);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fired);
}

TEST(PumpingWait, NestedWaitsEachLastTheirTime)
{
    // A handler that runs inside a wait may wait itself; the outer wait
    // still ends at (or after) its own deadline.
    testing_support::PumpingWait wait;
    QElapsedTimer inner;
    qint64 innerTook = 0;
    QTimer::singleShot(5, [&] {
        inner.start();
        wait.WaitPumping(60);
        innerTook = inner.elapsed();
    });
    QElapsedTimer clock;
    clock.start();
    wait.WaitPumping(20);
    EXPECT_GE(clock.elapsed(), 20);
    EXPECT_GE(innerTook, 60);
}

TEST(PumpingWait, AbortEndsTheRunningWaitAndLaterOnes)
{
    testing_support::PumpingWait wait;
    QTimer::singleShot(10, [&] { wait.Abort(); });
    QElapsedTimer clock;
    clock.start();
    wait.WaitPumping(60000);
    EXPECT_TRUE(wait.Aborted());
    // Ended by the abort, long before its minute: the later wait returns at once too.
    EXPECT_LT(clock.elapsed(), 60000);
    wait.WaitPumping(60000);
    EXPECT_LT(clock.elapsed(), 60000);
}

} // namespace
