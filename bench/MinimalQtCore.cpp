// SPDX-License-Identifier: GPL-3.0-or-later
// The smallest QtCore program that starts, turns its event loop once and
// ends: the baseline for the start of a short kd718 command (kd718 info).
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTimer::singleShot(0, &application, [] {
        std::puts("ok");
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
