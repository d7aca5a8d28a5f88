#pragma once

// Offers a newer version: shows the downloaded version text and asks Download (4),
// Remind later (5) or Skip (6); Escape or closing the window gives 0.

#include "Widgets/FramelessDialog.h"

namespace Ui {
class UpdateDialog;
}

class UpdateDialog : public FramelessDialog {
    Q_OBJECT
public:
    // text is the server's reply, shown as plain text: markup in it is never interpreted.
    UpdateDialog(QString const& text, QWidget* parent);
    ~UpdateDialog() override;

private:
    Ui::UpdateDialog* ui;
};
