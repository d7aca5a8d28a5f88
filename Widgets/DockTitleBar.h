#pragma once

// The title bar of a DockWidget: the panel's title and one flat button that floats or
// docks the panel. Docked it shows a gradient strip; floating, the dock paints the strip.

#include <QWidget>

namespace Ui {
class DockTitleBar;
}

class DockTitleBar : public QWidget {
    Q_OBJECT
public:
    explicit DockTitleBar(QWidget* parent = nullptr);
    ~DockTitleBar() override;

    QString title() const;
    void setTitle(QString const& title);
    void setTitleBold(bool bold);
    // Look of the floating or docked state.
    void setFloating(bool floating);

signals:
    void buttonClicked();

private slots:
    void pushButtonClicked();

private:
    Ui::DockTitleBar* ui;
};
