#pragma once

// A message with an icon under a title, on the dialog base. The static functions build,
// run and destroy one box and return the result code of FramelessDialog::showModal().

#include "Widgets/FramelessDialog.h"

namespace Ui {
class MessageBox;
}

enum DialogIcon { Information = 0, Question = 1, Warning = 2, Error = 3 };

class MessageBox : public FramelessDialog {
    Q_OBJECT
public:
    MessageBox(QWidget* parent, QString const& title, QString const& text, DialogButtons buttons, DialogIcon icon);
    // Parented to the first top-level widget, or to none when there is none.
    MessageBox(QString const& title, QString const& text, DialogButtons buttons, DialogIcon icon);
    ~MessageBox() override;

    static int information(QWidget* parent, QString const& title, QString const& text, DialogButtons buttons);
    static int question(QWidget* parent, QString const& title, QString const& text, DialogButtons buttons);
    static int warning(QWidget* parent, QString const& title, QString const& text, DialogButtons buttons);
    static int error(QWidget* parent, QString const& title, QString const& text, DialogButtons buttons);

    int showModal() { return FramelessDialog::showModal(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Ui::MessageBox* ui;
};
