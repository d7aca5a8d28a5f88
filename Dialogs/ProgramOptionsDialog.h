#pragma once

// The program options: interface language, accent colour and the folder under which the
// program makes its working folders. Only stores the choices (the program reads them at its
// next start) and tells the user to restart: at most one notice per closing. Writes only
// the keys whose values changed.

#include "Widgets/FramelessDialog.h"

namespace Ui {
class ProgramOptionsDialog;
}

class ProgramOptionsDialog : public FramelessDialog {
    Q_OBJECT
public:
    // The notices go over parent (or the active window when there is none).
    explicit ProgramOptionsDialog(QWidget* parent);
    ~ProgramOptionsDialog() override;

    // Runs the dialog, then stores what changed and shows the notice; always 0.
    int showModal();

private slots:
    void tempDirectoryButtonClicked();

private:
    QWidget* noticeParent() const;
    // The language notice in the language of code (English when it has no translation of it).
    QString languageNoticeText(QString const& code) const;

    Ui::ProgramOptionsDialog* ui;
    QString language_;
    int palette_ = 0;
    bool systemTempDirectory_ = true;
    QString tempDirectory_;
};
