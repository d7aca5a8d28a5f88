#pragma once

// A dock for one panel with a DockTitleBar. Floating, it is drawn as a small frameless
// window of its own: rounded shape (radius 7), painted title strip and a thin border.
// Closing a dock hides it; the owner keeps it (and its panel) until it deletes it.

#include <QDockWidget>

class DockTitleBar;
class QFrame;

class DockWidget : public QDockWidget {
    Q_OBJECT
public:
    explicit DockWidget(QWidget* parent = nullptr);

    QString windowTitle() const;
    void setWindowTitle(QString const& title);
    DockTitleBar* titleBar() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private slots:
    void topLevelChanged(bool floating);
    void titleBarButtonClicked();

private:
    void updateSize();

    QFrame* floatingFrame = nullptr;
};
