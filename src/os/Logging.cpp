// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/Logging.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <sys/auxv.h>
#include <unistd.h>

namespace {

std::mutex rulesMutex;
QString ownRules;          // guarded by rulesMutex
bool categoryMade = false; // guarded by rulesMutex
std::atomic<bool> ownDetail {false};

// Called as each of the tool's categories is made: the first hands the
// program's own rules to Qt before it registers.
const char* made(const char* name)
{
    std::lock_guard lock(rulesMutex);
    if (!categoryMade) {
        categoryMade = true;
        if (!ownRules.isEmpty())
            QLoggingCategory::setFilterRules(ownRules);
    }
    return name;
}

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// The folders Qt looks in for QtProject/qtlogging.ini: the user's and the
// system's configuration folders as the XDG base directories name them.
std::vector<std::string> configFolders()
{
    std::vector<std::string> folders;
    const char* home = std::getenv("XDG_CONFIG_HOME");
    if (home && *home)
        folders.emplace_back(home);
    else if (const char* user = std::getenv("HOME"); user && *user)
        folders.push_back(std::string(user) + "/.config");
    const char* system = std::getenv("XDG_CONFIG_DIRS");
    std::string list = system && *system ? system : "/etc/xdg";
    for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find(':', start), list.size());
        if (end > start)
            folders.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

// Rules outside the program: the environment's, the user's and the system's
// qtlogging.ini, and the one in Qt's data folder. That folder is where this
// Qt was installed, unless a qt.conf beside the program moves it (Qt has no
// other way): with a qt.conf, rules are taken to be possible. The program's
// folder is the one of the name it was started by (the kernel keeps it for
// the process), so that no system call is made for it. Qt's own path classes
// are not used: their first use costs a short command more than the look.
bool rulesOutside()
{
    if (!qEnvironmentVariableIsEmpty("QT_LOGGING_RULES") || !qEnvironmentVariableIsEmpty("QT_LOGGING_CONF"))
        return true;
    for (const std::string& folder : configFolders())
        if (exists(folder + "/QtProject/qtlogging.ini"))
            return true;
    if (exists(KD718_QT_DATA_DIR "/qtlogging.ini"))
        return true;
    const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (!started)
        return true;
    std::string folder(started);
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    return exists(folder + "qt" + std::to_string(QT_VERSION_MAJOR) + ".conf") || exists(folder + "qt.conf");
}

} // namespace

#define KD718_CATEGORY(function, name)                                                                                 \
    const QLoggingCategory& function()                                                                                 \
    {                                                                                                                  \
        static const QLoggingCategory category(made(name), QtWarningMsg);                                              \
        return category;                                                                                               \
    }

KD718_CATEGORY(lcHid, "kd718.hid")
KD718_CATEGORY(lcDevice, "kd718.device")
KD718_CATEGORY(lcUpdate, "kd718.update")
KD718_CATEGORY(lcSim, "kd718.sim")
KD718_CATEGORY(lcApp, "kd718.app")

namespace os {

void SetLogRules(const QString& rules)
{
    std::lock_guard lock(rulesMutex);
    ownRules = rules;
    ownDetail = RulesSwitchOnDetail(rules);
    if (categoryMade)
        QLoggingCategory::setFilterRules(rules);
}

bool DetailLogMayShow()
{
    static const bool outside = rulesOutside();
    return outside || ownDetail.load(std::memory_order_relaxed);
}

bool RulesSwitchOnDetail(const QString& rules)
{
    // "<category>[.<type>]=true|false", one a line (or apart by ';', as
    // QT_LOGGING_RULES has them); without a type a rule is for all four.
    for (const QString& line : QString(rules).replace(QLatin1Char(';'), QLatin1Char('\n')).split(QLatin1Char('\n'))) {
        const qsizetype equal = line.indexOf(QLatin1Char('='));
        if (equal < 0 || line.mid(equal + 1).trimmed() != QLatin1String("true"))
            continue;
        const QString key = line.left(equal).trimmed();
        if (!key.endsWith(QLatin1String(".warning")) && !key.endsWith(QLatin1String(".critical")))
            return true;
    }
    return false;
}

} // namespace os
