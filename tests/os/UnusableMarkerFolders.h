// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Folders that cannot hold the single-instance marker, each with the end of
// the reason the marker gives: shared by the marker's test and the window's.
#include "core/Instance.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <functional>
#include <vector>

#include <sys/stat.h>

namespace testing_support {

struct UnusableMarkerFolder {
    const char* what;
    std::function<QString(const QString& base)> make; // makes the folder in `base`, returns it
    const char* reason;
    bool skippedForRoot = false; // root may write to it anyway
};

inline std::vector<UnusableMarkerFolder> UnusableMarkerFolders()
{
    const auto inBase
        = [](const QString& base, const char* name) { return base + QLatin1Char('/') + QLatin1String(name); };
    const QString& marker = core::MarkerName;
    return {
        {"missing", [=](const QString& b) { return inBase(b, "gone"); }, "No such file or directory"},
        {"a file",
         [=](const QString& b) {
             QFile f(inBase(b, "file"));
             f.open(QIODevice::WriteOnly);
             return f.fileName();
         },
         "not a folder"},
        {"writable by others",
         [=](const QString& b) {
             const QString d = inBase(b, "open");
             QDir().mkdir(d);
             ::chmod(QFile::encodeName(d).constData(), 0777);
             return d;
         },
         "other users may write to the folder"},
        {"marker name is a folder",
         [=](const QString& b) {
             const QString d = inBase(b, "dir");
             QDir().mkpath(d + QLatin1Char('/') + marker);
             return d;
         },
         "Is a directory"},
        {"marker name is a link",
         [=](const QString& b) {
             const QString d = inBase(b, "link");
             QDir().mkdir(d);
             QFile::link(inBase(b, "elsewhere"), d + QLatin1Char('/') + marker);
             return d;
         },
         "Too many levels of symbolic links"},
        {"read-only (not for root)",
         [=](const QString& b) {
             const QString d = inBase(b, "readonly");
             QDir().mkdir(d);
             ::chmod(QFile::encodeName(d).constData(), 0500);
             return d;
         },
         "Permission denied", true},
    };
}

} // namespace testing_support
