// SPDX-License-Identifier: GPL-3.0-or-later
// The main of the tests that need no window: QtCore's application object.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("KD718"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
