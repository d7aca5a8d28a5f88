#pragma once

// The hue or luminance chart under a parameter slider: edits a list of PointLCH owned by the
// preset (add, move, resize by bar or wheel, remove), draws the curve over a background
// image, and marks the hue or luminance of the colour under the canvas pointer, which its
// panel hands it.

#include "Editor/HistoryTools.h"
#include "Imaging/ColorRGB.h"
#include "Presets/PointLCH.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <vector>

class LCHControl : public QWidget {
    Q_OBJECT
public:
    // reserveButtonRoom keeps 13 pixels free at the left of the radius bar.
    explicit LCHControl(QWidget* parent = nullptr, bool reserveButtonRoom = false);
    ~LCHControl() override;

    // Binds the list; its first point becomes the selected point. Repaints at once.
    void setPoints(std::vector<PointLCH>* points);
    // Empties the bound list; the caller emits pointsChanged.
    void removePoints();
    void setImageCreator(
        QImage (*creator)(QSize), QColor const& curveColor, QColor const& highlightColor, bool luminanceChart);
    void updateImage();
    void setHistoryTools(HistoryTools const& tools);
    QString label() const;
    void setLabel(QString const& label);
    // Adds "label: action"; with a source, later items of that source replace it until the
    // history update ends.
    void updateHistory(QString const& action, void* source = nullptr);

    // Shows or hides the colour marker; colour channels 0..1.
    void selectColor(bool visible, ColorRGB<float, false> const& colour);
    float selectedHue() const { return selectedHue_; }
    float selectedLuminance() const { return selectedLuminance_; }
    bool selectedColorVisible() const { return selectedColorVisible_; }

signals:
    void pointsChanged(std::vector<PointLCH>* points);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class ParameterLCHControlEx;

    int chartBottom() const { return height() - 3 - barHeight; }
    int pointColumn(PointLCH const& p) const;
    int pointRow(PointLCH const& p) const;
    float pointerX(int px) const;
    float pointerY(int py) const;
    float pointerRadius(int px) const;
    int radiusColumn(float radius) const;
    bool inChart(QPoint const& p) const;
    bool inBar(QPoint const& p) const;
    bool inHitBox(PointLCH const& point, QPoint const& p) const;
    bool inMarkerBox(QPoint const& p) const;
    float defaultRadius() const { return luminanceChart ? 1.0f : 0.3f; }
    PointLCH* findPoint(PointLCH const& values) const;
    PointLCH* nearestPoint(int px) const;

    QString label_;
    QPixmap background;
    int barHeight = 14;
    int leftMargin = 0;
    QImage (*imageCreator)(QSize) = nullptr;
    bool markerHot = false;
    std::vector<PointLCH>* points = nullptr;
    PointLCH* selectedPoint = nullptr;
    PointLCH* hotPoint = nullptr;
    QPoint pressPosition;
    QColor curveColor;
    QColor highlightColor;
    bool luminanceChart = false;
    HistoryTools historyTools;
    int action = 0;
    float selectedHue_ = 0.0f;
    float selectedLuminance_ = 0.0f;
    bool selectedColorVisible_ = false;
};
