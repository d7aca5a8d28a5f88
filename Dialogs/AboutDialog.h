#pragma once

// The about box: name, edition and version of the program, its icon, the credits page with
// the libraries it uses and their licences, and a link to the maker's web site. Always 0.

#include "Widgets/FramelessDialog.h"

namespace Ui {
class AboutDialog;
}

class AboutDialog : public FramelessDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent);
    ~AboutDialog() override;

    // A press on the credits takes the focus away from them (no caret frame); never consumes.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The link colour (230, 140, 80) as the monitor shows it, "#rrggbb".
    static QString linkColor();

private:
    Ui::AboutDialog* ui;
};
