// SPDX-License-Identifier: GPL-3.0-or-later
// The programs' choice of HID backend: a missing state file is made with
// the defaults, a malformed one starts nothing, no state file means the
// real controller.
#include "wiring/HidBackend.h"
#include "hid/HidapiController.h"

#include "support/CoreSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Checks the defaults by reading the new file back as JSON, not by asking the controller, so it
// pins the key names and value types on disk as well.
TEST(Backend, MissingStateFileIsCreatedWithDefaults)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.json"));
    const wiring::HidBackend backend = wiring::MakeHidBackend(path, QStringLiteral("test.vendor"));
    ASSERT_TRUE(backend.controller);
    ASSERT_TRUE(backend.device);
    // The file is read after the start and a turn of the event loop, so it is also what a started
    // controller leaves behind.
    backend.controller->Start();
    testing_support::Pump();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Text that isn't valid JSON gives an empty object here, and the comparisons below then fail.
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(o["mode"].toString(), QStringLiteral("app"));
    EXPECT_EQ(o["vendor"].toString(), QStringLiteral("test.vendor"));
    EXPECT_EQ(o["version"].toInt(), 261);
    EXPECT_EQ(o["id"].toInt(), 300);
    EXPECT_EQ(o["type"].toInt(), 52);
    EXPECT_EQ(o["latency_ms"].toInt(), 0);
    EXPECT_EQ(o["switch_ms"].toInt(), 300);
    EXPECT_TRUE(o["attached"].toBool());
    EXPECT_EQ(o["flash"].toString(), QString(57344, QLatin1Char('F')));
    // For the schedule just the length is pinned, not the content.
    EXPECT_EQ(o["schedule"].toString().size(), 1920);
}

TEST(Backend, MalformedStateFileStartsNothingAndStaysAsItIs)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.json"));
    {
        // The inner block closes the file, so its text is on disk before the backend reads it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"mode\": \"sleep\"}");
    }
    // No controller: the program makes no window.
    const wiring::HidBackend backend = wiring::MakeHidBackend(path, QStringLiteral("test.vendor"));
    EXPECT_FALSE(backend.controller);
    EXPECT_FALSE(backend.device);
    // The message must name both the file and the key at fault, so that a user can find the place
    // to correct.
    EXPECT_TRUE(backend.error.contains(path));
    EXPECT_TRUE(backend.error.contains(QStringLiteral("mode")));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared byte for byte: a refused file must be neither repaired nor overwritten with the
    // defaults.
    EXPECT_EQ(f.readAll(), QByteArray("{\"mode\": \"sleep\"}"));
}

TEST(Backend, NoStateFileMeansTheRealController)
{
    // An empty path stands for no state file. The controller is made but not started; the test
    // looks at its type, and at `device`, which is set just when a state file is in use.
    const wiring::HidBackend backend = wiring::MakeHidBackend(QString(), QStringLiteral("x"));
    ASSERT_TRUE(backend.controller);
    EXPECT_FALSE(backend.device);
    EXPECT_TRUE(dynamic_cast<hid::HidapiController*>(backend.controller.get()));
}

} // namespace
