// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/Logging.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

QStringList& received()
{
    static QStringList lines;
    return lines;
}

void keep(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    received() << QLatin1String(context.category) + QLatin1Char(' ') + text;
}

} // namespace

// Which rules can switch on a debug or info message, in both forms Qt takes
// rules in (one a line, or apart by ';' as QT_LOGGING_RULES has them).
TEST(Logging, RulesThatSwitchOnDetail)
{
    const struct {
        const char* rules;
        bool detail;
    } rows[] = {
        {"", false},
        {"kd718.device.warning=false", false},
        {"kd718.*.warning=true\nkd718.*.critical=true", false},
        {"kd718.hid.debug=false", false},
        {"kd718.hid.debug=true", true},
        {"kd718.app.info = true", true},
        {"kd718.app=true", true}, // no type: all four
        {"*=true", true},
        {"kd718.device.warning=false;kd718.sim.info=true", true},
        {"[Rules]\nkd718.update.info=true", true},
        {"kd718.hid.debug", false}, // malformed: Qt ignores it
    };
    for (const auto& row : rows)
        EXPECT_EQ(os::RulesSwitchOnDetail(QString::fromLatin1(row.rules)), row.detail) << row.rules;
}

// The program's own rules reach Qt whether they come before the first of the
// tool's categories is made or after, and the messages they switch on pass
// kdInfo; rules set anew replace the old ones.
TEST(Logging, OwnRulesBeforeAndAfterTheFirstCategory)
{
    const QtMessageHandler previous = qInstallMessageHandler(keep);
    os::SetLogRules(QStringLiteral("kd718.sim.info=true"));
    EXPECT_TRUE(os::DetailLogMayShow());
    kdInfo(lcSim, "first");
    EXPECT_TRUE(lcSim().isInfoEnabled());
    os::SetLogRules(QStringLiteral("kd718.device.warning=false"));
    EXPECT_FALSE(lcSim().isInfoEnabled());
    EXPECT_FALSE(lcDevice().isWarningEnabled());
    kdInfo(lcSim, "second");
    os::SetLogRules(QStringLiteral("kd718.*.info=true"));
    kdInfo(lcSim, "third");
    kdDebug(lcSim, "not switched on");
    os::SetLogRules(QString());
    EXPECT_TRUE(lcDevice().isWarningEnabled());
    qInstallMessageHandler(previous);
    EXPECT_EQ(received(), (QStringList {"kd718.sim first", "kd718.sim third"}));
}
