#pragma once

// A spin box that selects its whole text when it receives focus (unless a key was typed into
// it first: the posted selection would then swallow the typed text), drops the selection
// when it loses focus, and moves to the next control on Return or Enter (the key goes no
// further, so it never presses a dialog's default button).

#include <QSpinBox>

class SpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinBox(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool typedSinceFocus = false;
};
