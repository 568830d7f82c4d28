// SPDX-License-Identifier: GPL-3.0-or-later
// The time a clock text stands for.
#include "device/Clock.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

TEST(ClockText, TimeItStandsFor)
{
    EXPECT_EQ(device::ClockTextTime(QStringLiteral("09:07:45 05/03/2024 (3)")),
              QDateTime(QDate(2024, 3, 5), QTime(9, 7, 45)));
    EXPECT_EQ(device::ClockTextTime(QStringLiteral("23:59:59 31/12/2099 (0A)")),
              QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59)));
    for (const char* text : {"09:07: 05/03/2024 (3)", "09:07:45 05/03/2024", "25:00:00 05/03/2024 (3)",
                             "09:07:45 31/02/2024 (3)", "09:07:45 05/1A/2024 (3)", ""})
        EXPECT_FALSE(device::ClockTextTime(QString::fromLatin1(text))) << text;
}

} // namespace
