#pragma once

// The red, green and blue histogram of the rendered picture, drawn as filled areas with their
// overlaps in mixed colours over a fine grid. Draws only from its own copy of the histogram.

#include "Imaging/Histogram.h"

#include <QWidget>

#include <memory>

namespace Ui {
class HistogramPanel;
}

class HistogramPanel : public QWidget {
    Q_OBJECT
public:
    explicit HistogramPanel(QWidget* parent = nullptr);
    ~HistogramPanel() override;

    // Copies the record and repaints at once.
    void setHistogram(Histogram const& histogram);
    // Drops the record (only the grid is drawn) and schedules a repaint.
    void clearHistogram();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<Ui::HistogramPanel> ui;
    Histogram histogram;
};
