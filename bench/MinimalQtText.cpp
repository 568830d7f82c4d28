// SPDX-License-Identifier: GPL-3.0-or-later
// The smallest Qt Widgets program that shows what the tool's first frame
// shows: a window of the tool's size with a yellow panel, two red lines in a
// bold 19-pixel sans serif and a disabled button. Against it, the start-up
// and memory of drawing text (the font configuration, font files, shaping)
// count on both sides.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace {

QFont sans(int pixels, bool bold)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QLabel* redLine(QWidget* panel, const QString& text, int left, int top)
{
    auto* line = new QLabel(text, panel);
    line->setFont(sans(19, true));
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    line->setPalette(palette);
    line->move(left, top);
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("KD718 (V3)"));
    window.setFixedSize(305, 200);
    window.setFont(sans(11, false));

    auto* panel = new QWidget(&window);
    panel->setGeometry(0, 0, 300, 170);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Qt::yellow);
    panel->setPalette(palette);
    redLine(panel, QStringLiteral("Устройство KD718"), 56, 32);
    redLine(panel, QStringLiteral("не подключено!"), 72, 64);
    auto* button = new QPushButton(QStringLiteral("Обновление ПО"), panel);
    button->setGeometry(78, 111, 140, 25);
    button->setEnabled(false);

    window.show();
    return QApplication::exec();
}
