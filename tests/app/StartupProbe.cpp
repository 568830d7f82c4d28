// SPDX-License-Identifier: GPL-3.0-or-later
// The program with a scripted event at start-up, chosen by KD718_PROBE, so
// that tests can watch how the real program entry copes:
//   hidden-box     once the window is up, hide it (as the notification-area
//                  icon does), show a message box and click its OK; then
//                  print "still running" and close the window
//   throw-on-show  the window's first show throws; the error box that
//                  follows is printed ("box: TEXT") and answered
//   libraries      half a second after the window is up, print whether it
//                  has its icon ("icon: ok") and each shared library mapped
//                  ("mapped: PATH"); then close the window
// The program prints "returned N" with the entry's result.
#include "app/Program.h"
#include "app/TMain.h"
#include "app/UserInterface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Clicks the OK button of the message box once it is shown.
void answerBox(QMessageBox* box)
{
    QTimer::singleShot(50, box, [box] {
        say(QStringLiteral("box: ") + box->text());
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
    });
}

class Script : public QObject {
public:
    Script(bool throwOnShow, QObject* parent) : QObject(parent), throwOnShow_(throwOnShow) { }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        if (auto* box = qobject_cast<QMessageBox*>(watched))
            answerBox(box);
        if (throwOnShow_ && watched->objectName() == QLatin1String("Main")) {
            throwOnShow_ = false;
            throw std::runtime_error("probe: the start-up failed");
        }
        return false;
    }

private:
    bool throwOnShow_;
};

void hiddenBox()
{
    if (!app::Main || !app::Main->isVisible()) {
        QTimer::singleShot(50, hiddenBox);
        return;
    }
    app::Main->hide();
    app::QtUserInterface().ShowMessage(QStringLiteral("probe message"));
    QTimer::singleShot(500, [] {
        say(QStringLiteral("still running"));
        if (app::Main)
            app::Main->close();
    });
}

void libraries()
{
    if (!app::Main || !app::Main->isVisible()) {
        QTimer::singleShot(50, libraries);
        return;
    }
    QTimer::singleShot(500, [] {
        say(QStringLiteral("icon: %1").arg(app::Main->windowIcon().isNull() ? "none" : "ok"));
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (maps.open(QIODevice::ReadOnly))
            for (const QByteArray& line : maps.readAll().split('\n'))
                if (line.contains(".so"))
                    say(QStringLiteral("mapped: ") + QString::fromLocal8Bit(line.mid(line.indexOf('/'))));
        app::Main->close();
    });
}

void install()
{
    const QByteArray probe = qgetenv("KD718_PROBE");
    qApp->installEventFilter(new Script(probe == "throw-on-show", qApp));
    if (probe == "hidden-box")
        QTimer::singleShot(0, hiddenBox);
    if (probe == "libraries")
        QTimer::singleShot(0, libraries);
}

} // namespace

int main(int argc, char** argv)
{
    qAddPreRoutine(install);
    const int result = app::RunProgram(argc, argv);
    say(QStringLiteral("returned %1").arg(result));
    return result;
}
