// SPDX-License-Identifier: GPL-3.0-or-later
// The smallest Qt Widgets program with a window of the tool's size: the
// baseline for start-up time and idle memory.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("KD718 (V3)"));
    window.setFixedSize(305, 200);
    window.show();
    return QApplication::exec();
}
