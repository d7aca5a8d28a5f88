/*
 * Lets the style draw the button from an option holding a recoloured copy of the icon, then
 * strokes the focus outline over it. The button's own icon is never changed, so each paint starts
 * from the original.
 */
#include "Widgets/PushButton.h"

#include "Widgets/IccPalette.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

PushButton::PushButton(QWidget* parent)
    : QPushButton(parent)
{
}

void PushButton::paintEvent(QPaintEvent*)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    if (!icon().isNull()) {
        QPixmap pixmap = icon().pixmap(iconSize(), QIcon::Normal, QIcon::Off);
        int const alpha = !isEnabled() ? 50 : (option.state & QStyle::State_MouseOver) ? 210 : 170;
        QPainter tint(&pixmap);
        // SourceIn keeps the icon's shape: an opaque pixel becomes white with the chosen alpha,
        // and a transparent one stays transparent.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pixmap.rect(), QColor(255, 255, 255, alpha));
        // Painting must end before the pixmap is copied into an icon.
        tint.end();
        option.icon = QIcon(pixmap);
    }
    QPainter painter(this);
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);

    if (focusPolicy() != Qt::NoFocus && hasFocus() && !(option.state & QStyle::State_MouseOver)) {
        QRect const r = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
        painter.setRenderHint(QPainter::Antialiasing);
        IccPalette const& palette = IccPalette::instance();
        QLinearGradient gradient(r.left(), r.top() - 1, r.left(), r.bottom() + 1);
        gradient.setColorAt(0, palette.display(IccPalette::lightHoverPushButton));
        gradient.setColorAt(1, palette.display(IccPalette::darkHoverPushButton));
        QPainterPath path;
        // Contents of 60 by 20 at (10, 5) give an outline of 74 by 18 at (3, 6).
        path.addRoundedRect(QRectF(r.left() - 7, r.top() + 1, r.width() + 14, r.height() - 2), 1.0, 1.0);
        painter.strokePath(path, QPen(QBrush(gradient), 2));
    }
}
