#pragma once

// A push button whose icon takes the theme's text alphas (disabled 50, hovered 210,
// otherwise 170) and whose keyboard focus shows as a 2 px gradient outline.

#include <QPushButton>

class PushButton : public QPushButton {
    Q_OBJECT
public:
    explicit PushButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
