// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/GradientProgressBar.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace app {

// Draws a percentage as a bar: SetPosition stores a clamped value and schedules a repaint, and
// paintEvent derives the filled width from it.
GradientProgressBar::GradientProgressBar(QWidget* parent) : QWidget(parent)
{
    // Qt no longer erases the background first, so paintEvent must cover the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void GradientProgressBar::SetPosition(int position)
{
    position = std::clamp(position, 0, 100);
    if (position == position_)
        return;
    position_ = position;
    update();
}

void GradientProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect all = rect();
    painter.fillRect(all, backgroundColor);
    // Integer division rounds down: 150 pixels at 33 give 49, and a narrow bar can give 0.
    const int filled = all.width() * position_ / 100;
    if (filled <= 0)
        return;
    // The gradient spans the whole bar; the position reveals its left part.
    QLinearGradient gradient(all.topLeft(), all.topRight());
    gradient.setColorAt(0.0, barColorFrom);
    gradient.setColorAt(1.0, barColorTo);
    painter.fillRect(QRect(all.left(), all.top(), filled, all.height()), gradient);
}

} // namespace app
