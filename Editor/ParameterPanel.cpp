/*
 * Gives the panels their shared defaults: histogram calls do nothing unless overridden, and a
 * colour mark goes to each LCHControl below the panel.
 */
#include "Editor/ParameterPanel.h"

#include "Editor/LCHControl.h"

ParameterPanel::ParameterPanel(QWidget* parent)
    : QWidget(parent)
{
}

void ParameterPanel::setHistogram(Histogram const&)
{
}

void ParameterPanel::clearHistogram()
{
}

void ParameterPanel::selectColor(bool visible, ColorRGB<float, false> const& colour)
{
    for (LCHControl* chart : findChildren<LCHControl*>())
        chart->selectColor(visible, colour);
}
