#pragma once

// A non-modal dialog with a busy indicator, shown while a blocking job runs and closed by
// its owner. With a delay it stays fully transparent for its first 300 ms.

#include "Widgets/FramelessDialog.h"

namespace Ui {
class BusyDialog;
}

class BusyDialog : public FramelessDialog {
    Q_OBJECT
public:
    explicit BusyDialog(QWidget* parent);
    ~BusyDialog() override;

    void show(QString const& title, bool delayed);

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Ui::BusyDialog* ui;
};
