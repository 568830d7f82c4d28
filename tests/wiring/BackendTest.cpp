// SPDX-License-Identifier: GPL-3.0-or-later
// The programs' choice of HID backend: a malformed state file starts
// nothing, no state file means the real controller.
#include "wiring/HidBackend.h"
#include "hid/HidapiController.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(Backend, MalformedStateFileStartsNothingAndStaysAsItIs)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.json"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"mode\": \"sleep\"}");
    }
    // No controller: the program makes no window.
    const wiring::HidBackend backend = wiring::MakeHidBackend(path, QStringLiteral("test.vendor"));
    EXPECT_FALSE(backend.controller);
    EXPECT_FALSE(backend.device);
    EXPECT_TRUE(backend.error.contains(path));
    EXPECT_TRUE(backend.error.contains(QStringLiteral("mode")));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("{\"mode\": \"sleep\"}"));
}

TEST(Backend, NoStateFileMeansTheRealController)
{
    const wiring::HidBackend backend = wiring::MakeHidBackend(QString(), QStringLiteral("x"));
    ASSERT_TRUE(backend.controller);
    EXPECT_FALSE(backend.device);
    EXPECT_TRUE(dynamic_cast<hid::HidapiController*>(backend.controller.get()));
}

} // namespace
