#pragma once

// The status bar read-out of the picture on screen: its size with the megapixels, the
// view's zoom, and the colour under the pointer as red, green and blue percentages.

#include <QWidget>

namespace Ui {
class StatusBarPanel;
}

class StatusBarPanel : public QWidget {
    Q_OBJECT
public:
    explicit StatusBarPanel(QWidget* parent = nullptr);
    ~StatusBarPanel() override;

    void setDimensions(int width, int height);
    // 1.0 shows 100%.
    void setZoom(float zoom);
    void setColor(QColor const& color);
    void clearDimensions();
    void clearZoom();
    void clearColor();
    void clearAll();

private:
    Ui::StatusBarPanel* ui;
};
