#pragma once

// A non-modal dialog with a label, a progress bar and Cancel. Workers write the shared
// progress value (0 to 1, read and written through Core/Progress.h); the dialog polls it every 10 ms while shown.
// Cancel emits cancel(); the dialog closes only when the receiver returns true.

#include "Widgets/FramelessDialog.h"

namespace Ui {
class ProgressDialog;
}

class ProgressDialog : public FramelessDialog {
    Q_OBJECT
public:
    ProgressDialog(QWidget* parent, QString const& title);
    ~ProgressDialog() override;

    // Sets the label and starts the phase at 0 (bar and shared value).
    void setLabel(QString const& text);
    void setValue(float value);
    // The shared progress value; valid while the dialog exists. Any thread may write it.
    float* progressValuePointer() { return &value_; }
    // Shows the dialog without modality and starts polling; nothing when already visible.
    void show();

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Ui::ProgressDialog* ui;
    float value_ = 0.0f;
};
