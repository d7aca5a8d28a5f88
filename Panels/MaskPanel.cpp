/*
 * Shows one entry of a mask list: thumbnail, name, enabled box and opacity button, with slot 0
 * reduced to a centred label. User actions leave as signals carrying this panel, while the setters
 * for opacity and enabled state block the control's signals so that values set by code are not
 * reported back. The name switches between a label and an editor, of which one is visible at a
 * time. An event filter on the label, slider and box supplies what their own signals do not:
 * double clicks, the end of a drag, and when masks should be hidden or shown.
 */
#include "Panels/MaskPanel.h"

#include "Editor/Slider.h"
#include "Panels/OpacitySlider.h"
#include "Widgets/IccPalette.h"
#include "Widgets/LineEdit.h"

#include "ui_MaskPanel.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QWidgetAction>

namespace {

// Wipes the pixels to full transparency but keeps the size, which imageRect needs for the
// proportions.
void makeTransparent(QImage& image)
{
    if (!image.isNull())
        image.fill(QColor(192, 192, 192, 0));
}

} // namespace

MaskPanel::MaskPanel(QString const& name_, QListWidgetItem* item_, int slot_, QImage const&& image, bool showThumbnail)
    : thumbnail(image)
    , slot(slot_)
    , item(item_)
    , thumbnailShown(showThumbnail)
    , ui(new Ui::MaskPanel)
{
    ui->setupUi(this);
    imageArea = ui->imageArea;
    separator = ui->separator;
    editor = ui->widget;
    lineEdit = ui->lineEdit;
    label = ui->label;
    opacityButton = ui->opacityButton;
    maskEnabled = ui->maskEnabled;

    makeTransparent(thumbnail);
    label->setText(name_);
    editor->hide();
    if (slot != 0) {
        lineEdit->setText(name_);
        auto* menu = new QMenu;
        // QPushButton::setMenu does not take ownership and the menu has no parent, so it is
        // deleted when the panel is destroyed. The slider belongs to the action, and the action to
        // the panel.
        connect(this, &QObject::destroyed, menu, &QObject::deleteLater);
        auto* action = new QWidgetAction(this);
        opacitySlider = makeOpacitySlider(this);
        opacitySlider->installEventFilter(this);
        connect(opacitySlider, &QSlider::valueChanged, this, &MaskPanel::opacityValueChanged);
        action->setDefaultWidget(opacitySlider);
        menu->addAction(action);
        opacityButton->setMenu(menu);
    } else {
        for (QWidget* w : { static_cast<QWidget*>(maskEnabled), static_cast<QWidget*>(imageArea),
                 static_cast<QWidget*>(opacityButton), editor, separator })
            w->hide();
        label->setAlignment(Qt::AlignCenter);
    }
    maskEnabled->installEventFilter(this);
    label->installEventFilter(this);
}

MaskPanel::~MaskPanel() = default;

void MaskPanel::setImage(QImage const&& image)
{
    thumbnail = image;
    makeTransparent(thumbnail);
}

void MaskPanel::thumbnailUpdate()
{
    thumbnailShown = true;
    update();
}

// The text is set by hand because the blocked slider does not reach opacityValueChanged. Slot 0
// has no slider.
void MaskPanel::setOpacity(int value)
{
    opacityButton->setText(QString::number(value));
    if (opacitySlider) {
        const QSignalBlocker blocker(opacitySlider);
        opacitySlider->setValue(value);
    }
}

void MaskPanel::setName(QString const& name)
{
    label->setText(name);
    lineEdit->setText(name);
}

// Reports the check box, not the widget's own enabled state. QWidget's method is not virtual, so a
// call through a QWidget pointer gives the other answer; the same holds for setEnabled.
bool MaskPanel::isEnabled() const
{
    return maskEnabled->isChecked();
}

void MaskPanel::setEnabled(bool enabled)
{
    const QSignalBlocker blocker(maskEnabled);
    maskEnabled->setChecked(enabled);
}

void MaskPanel::setLabelFocus()
{
    if (slot == 0)
        return;
    separator->hide();
    label->hide();
    editor->show();
    lineEdit->setFocus(Qt::OtherFocusReason);
}

QString MaskPanel::name() const
{
    return label->text();
}

QString MaskPanel::opacityText() const
{
    return opacityButton->text();
}

// Fits the thumbnail into the image area with its proportions kept, centred and one pixel lower
// than the area. A 300 x 200 thumbnail in a 60 x 60 area at 0, 0 would be 90 wide at full height,
// so the width becomes 60 and the height 40, with left 0 and top 30 - 19 = 11.
QRect MaskPanel::imageRect() const
{
    const QRect area = imageArea->geometry();
    const int x1 = area.left(), x2 = area.right(), y1 = area.top(), y2 = area.bottom();
    // Also keeps the divisions below from meeting a zero width or height.
    if (thumbnail.isNull())
        return QRect(QPoint(x1, y1 + 1), QPoint(x2, y2 + 1));
    const int W = x2 - x1 + 1, H = y2 - y1 + 1;
    int width = int(float(thumbnail.width()) * float(H) / float(thumbnail.height()) + 0.5f);
    int height = H;
    if (W < width) {
        width = W;
        height = int(float(thumbnail.height()) * float(W) / float(thumbnail.width()) + 0.5f);
    }
    const int left = (x1 + x2) / 2 - (width - 1) / 2;
    const int top = (y1 + y2 + 2) / 2 - (height - 1) / 2;
    return QRect(left, top, width, height);
}

// Follows Qt's on_object_signal naming, by which setupUi connects slots, so renaming the check box
// in the form or this method would break the link.
void MaskPanel::on_maskEnabled_toggled(bool checked)
{
    emit maskEnabledChanged(this, checked);
}

void MaskPanel::opacityValueChanged(int value)
{
    opacityButton->setText(QString::number(value));
    // false marks a value still being changed; eventFilter sends the value again with true when
    // the mouse is released.
    emit maskOpacityChanged(this, value, false);
}

void MaskPanel::on_lineEdit_editingFinished()
{
    // The editor reports its end twice (Return, then the focus it gives away).
    if (editor->isHidden())
        return;
    // The label is updated and visible again before nameChanged goes out, so a receiver calling
    // name() gets the new text.
    label->setText(lineEdit->text());
    editor->hide();
    separator->show();
    label->show();
    emit nameChanged(this, lineEdit->text());
}

bool MaskPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == label && event->type() == QEvent::MouseButtonDblClick && slot != 0) {
        setLabelFocus();
    } else if (watched == opacitySlider) {
        if (event->type() == QEvent::MouseButtonRelease) {
            // Inside the menu the slider's parent is the popup. Closing it hides the slider, so
            // masksVisibleChanged(true) goes out before the final opacity.
            if (QWidget* popup = opacitySlider->parentWidget())
                popup->close();
            emit maskOpacityChanged(this, opacitySlider->value(), true);
        } else if (event->type() == QEvent::Show) {
            emit masksVisibleChanged(false);
        } else if (event->type() == QEvent::Hide) {
            emit masksVisibleChanged(true);
        }
    } else if (watched == maskEnabled) {
        if (event->type() == QEvent::Enter)
            emit masksVisibleChanged(false);
        else if (event->type() == QEvent::Leave)
            emit masksVisibleChanged(true);
    }
    // Events are only observed; returning false lets the slider, box and label handle them as
    // usual.
    return false;
}

void MaskPanel::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (thumbnail.isNull() || !thumbnailShown)
        return;
    IccPalette const& palette = IccPalette::instance();
    const QRect r = imageRect();
    QPainter painter(this);
    // The background comes first because the thumbnail starts out transparent and this colour
    // shows through it.
    painter.fillRect(r, palette.display(IccPalette::windowBorder));
    if (initialised) {
        painter.drawImage(r, thumbnail);
    } else {
        painter.save();
        // The squares are 4 pixels wide and may overrun the edge: at a width of 90 the last one
        // starts at 88, and clipping cuts off its 2 extra pixels.
        painter.setClipRect(r);
        for (int y = 0; y < r.height(); y += 4)
            for (int x = 0; x < r.width(); x += 4)
                painter.fillRect(r.left() + x, r.top() + y, 4, 4,
                    ((x / 4 + y / 4) % 2 == 0) ? QColor(96, 96, 96) : QColor(64, 64, 64));
        painter.restore();
    }
    painter.setPen(palette.display(IccPalette::darkWindowBorder));
    // drawRect paints one pixel beyond the rectangle's width and height, so the frame lies just
    // outside the picture: for columns 10..69 the lines fall on 9 and 70.
    painter.drawRect(QRect(QPoint(r.left() - 1, r.top() - 1), QPoint(r.right(), r.bottom())));
}
