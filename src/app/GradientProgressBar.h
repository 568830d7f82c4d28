// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QColor>
#include <QWidget>

namespace app {

// A progress bar whose filled part shows a gradient from red to lime over a
// blue background, range 0 to 100.
class GradientProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit GradientProgressBar(QWidget* parent = nullptr);
    int Position() const { return position_; }
    void SetPosition(int position);

    QColor barColorFrom {255, 0, 0};
    QColor barColorTo {0, 255, 0};
    QColor backgroundColor {0, 0, 255};

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int position_ = 0;
};

} // namespace app
