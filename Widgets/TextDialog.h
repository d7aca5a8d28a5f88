#pragma once

// Asks for one line of text (OK + Cancel); OK is enabled only while the text is not empty.

#include "Widgets/FramelessDialog.h"

namespace Ui {
class TextDialog;
}

class TextDialog : public FramelessDialog {
    Q_OBJECT
public:
    // A null text leaves the field empty and OK disabled.
    TextDialog(QWidget* parent, QString const& title, QString const& text);
    ~TextDialog() override;

    // Selects and focuses the text, then runs the dialog: 1 for OK, 0 otherwise.
    int showModal();
    QString text() const;

private slots:
    void textChanged(QString const& text);

private:
    Ui::TextDialog* ui;
};
