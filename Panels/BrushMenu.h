#pragma once

// The brush popup of the masks panel: a 5 x 5 grid of brush samples, one column per size
// (5 on the left) and one row per hardness (5 at the top). GUI thread only.

#include <QWidget>

class BrushMenu : public QWidget {
    Q_OBJECT
public:
    explicit BrushMenu(QWidget* parent = nullptr);

    // Clamped to 1..5; emit parametersChanged() only when the value changes.
    void setBrushHardness(int hardness);
    void setBrushSize(int size);
    // One step within 1..5; nothing at the limit.
    void increaseHardness();
    void decreaseHardness();
    void increaseSize();
    void decreaseSize();

    // The cell (column, row) under a point, or false in a gap or outside the grid.
    bool cellAt(QPoint const& point, int& column, int& row) const;

    int brushHardness = 3;
    int brushSize = 4;
    int hoverHardness = 0;
    int hoverSize = 0;

signals:
    void parametersChanged();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPoint cellCentre(int column, int row) const;
};
