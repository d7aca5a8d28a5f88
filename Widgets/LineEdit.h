#pragma once

// A line edit that selects its whole text when it receives focus, drops the selection
// when it loses focus, and moves to the next control on Return or Enter (the key goes no
// further, so it never presses a dialog's default button).

#include <QLineEdit>

class LineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit LineEdit(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
