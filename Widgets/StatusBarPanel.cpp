/*
 * Formats size, zoom and colour as text straight into the labels of the generated form. The
 * constructor builds the form, tints and widens the channel labels, then blanks everything. No
 * value is kept outside the labels, so setters and clear methods may be called in any order.
 */
#include "Widgets/StatusBarPanel.h"

#include "ui_StatusBarPanel.h"

#include "Widgets/IccPalette.h"

// Maps a channel value of 0 to 255 to a percentage: 128 gives "50.2", 254 gives "99.6", and 255 a
// plain "100".
static QString percent(int v)
{
    return v > 254 ? QString("100") : QString::number(float(v) / 2.55f, 'f', 1);
}

StatusBarPanel::StatusBarPanel(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::StatusBarPanel)
{
    ui->setupUi(this);
    QString const sheet = "qproperty-alignment: 'AlignVCenter | AlignRight'; color: %1";
    ui->labelR->setStyleSheet(sheet.arg(monitorColor(255, 64, 64, 255).name()));
    ui->labelG->setStyleSheet(sheet.arg(monitorColor(64, 200, 64, 255).name()));
    ui->labelB->setStyleSheet(sheet.arg(monitorColor(96, 160, 255, 255).name()));
    // The form's 24 px fit narrow fonts only; the numbers must not run together.
    for (QLabel* label : { ui->labelR, ui->labelG, ui->labelB }) {
        // Applies the style sheet first, as it can change the font that the width is measured
        // with.
        label->ensurePolished();
        label->setFixedWidth(qMax(24, label->fontMetrics().horizontalAdvance("100.0")));
    }
    clearAll();
}

StatusBarPanel::~StatusBarPanel()
{
    delete ui;
}

void StatusBarPanel::setDimensions(int width, int height)
{
    // Multiplied as float, since the product of two large int sizes could overflow. 6000 x 4000
    // gives 24.
    float const m = float(height) * float(width) / 1000000.0f;
    QString const mpix = m < 10.0f ? QString::number(m, 'f', 1) : QString::number(int(m + 0.5f));
    ui->labelDimensions->setText(QString("%1x%2 [%3 Mpix]").arg(width).arg(height).arg(mpix));
}

void StatusBarPanel::setZoom(float zoom)
{
    ui->labelZoom->setText(QString("%1%").arg(int(zoom * 100.0f + 0.5f)));
}

void StatusBarPanel::setColor(QColor const& color)
{
    ui->labelR->setText(percent(color.red()));
    ui->labelG->setText(percent(color.green()));
    ui->labelB->setText(percent(color.blue()));
    ui->labelUnit->setText("%");
}

void StatusBarPanel::clearDimensions()
{
    ui->labelDimensions->clear();
}

void StatusBarPanel::clearZoom()
{
    ui->labelZoom->clear();
}

void StatusBarPanel::clearColor()
{
    ui->labelR->clear();
    ui->labelG->clear();
    ui->labelB->clear();
    ui->labelUnit->clear();
}

void StatusBarPanel::clearAll()
{
    clearDimensions();
    clearZoom();
    clearColor();
}
