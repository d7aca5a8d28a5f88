#pragma once

// The tone-curve editor: edits a vector of QPointF owned by the preset (click adds, drag moves,
// right click removes or sends an end point home), over one channel of the histogram and, for
// the master curve, the red, green and blue curves as guides.

#include "Editor/HistoryTools.h"
#include "Imaging/Histogram.h"

#include <QColor>
#include <QPointF>
#include <QWidget>

#include <vector>

class CurveControl : public QWidget {
    Q_OBJECT
public:
    using Channel = float (Histogram::*)(int) const;

    explicit CurveControl(QWidget* parent = nullptr);

    // Binds the edited curve; drops the hot point and repaints at once.
    void setParameters(std::vector<QPointF>* points);
    void setParametersR(std::vector<QPointF>* points);
    void setParametersG(std::vector<QPointF>* points);
    void setParametersB(std::vector<QPointF>* points);
    void setHistogram(Histogram const& histogram, Channel channel);
    void clearHistogram();
    void setHistogramColor(QColor const& color);
    void setHistoryTools(HistoryTools const& tools);
    QString label() const;
    void setLabel(QString const& label);
    // Adds "label: action" as an item of its own.
    void updateHistory(QString const& action);

signals:
    void pointsChanged(std::vector<QPointF>* points);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect plot() const { return rect().adjusted(1, 1, -1, -1); }
    int column(QPointF const& p) const;
    int row(QPointF const& p) const;
    float pointerX(int px) const;
    float pointerY(int py) const;
    bool inHitBox(QPointF const& point, QPoint const& pos) const;
    QPointF* nearestPoint(int px) const;

    QString label_;
    Histogram histogram;
    Channel channel = nullptr;
    QColor histogramColor;
    HistoryTools historyTools;
    int action = 0;
    std::vector<QPointF>* points = nullptr;
    std::vector<QPointF>* pointsR = nullptr;
    std::vector<QPointF>* pointsG = nullptr;
    std::vector<QPointF>* pointsB = nullptr;
    QPointF* hotPoint = nullptr;
    QPoint pressPosition;
};
