#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace platform {

// Folder of the running program file, without a trailing separator.
QString ProgramFolder();
// Joins a folder and a file name with the platform's separator.
QString InFolder(const QString& folder, const QString& fileName);

// A named marker that every program of the user's session sees. It is a file
// in the session's runtime folder, which the session removes at logout, so a
// marker left by a killed instance lasts until the user logs off.
class InstanceMarker {
public:
    explicit InstanceMarker(QString name, QString folder = QString());
    bool Exists() const;
    // Takes the marker atomically (O_CREAT|O_EXCL): of two programs that try
    // at the same moment exactly one succeeds.
    bool TryAdd();
    // Removes the marker if this instance took it.
    void Remove();
    bool Held() const { return held_; }
    QString Path() const { return path_; }
    static QString DefaultFolder();

private:
    QString path_;
    bool held_ = false;
};

// Local date and time of the host; tests put a fixed time in its place.
class IHostClock {
public:
    virtual ~IHostClock() = default;
    virtual QDateTime Now() const = 0;
};

class SystemClock : public IHostClock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
};

// Starts programs, by path and argument list: no shell is involved.
class IProcessStarter {
public:
    virtual ~IProcessStarter() = default;
    virtual bool StartDetached(const QString& program, const QStringList& arguments) = 0;
};

class QtProcessStarter : public IProcessStarter {
public:
    bool StartDetached(const QString& program, const QStringList& arguments) override;
};

} // namespace platform
