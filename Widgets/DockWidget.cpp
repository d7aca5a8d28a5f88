/*
 * Keeps a dock panel's look in step with whether it floats. The title bar's button toggles the
 * state, Qt's topLevelChanged signal then restyles the bar and creates or deletes the border
 * frame, and that frame's existence tells updateSize() whether to cut a rounded mask. A resize
 * repeats the mask, since it is built for one exact size.
 */
#include "Widgets/DockWidget.h"

#include "Widgets/DockTitleBar.h"
#include "Widgets/IccPalette.h"
#include "Widgets/Style.h"

#include <QBitmap>
#include <QFrame>
#include <QPainter>

DockWidget::DockWidget(QWidget* parent)
    : QDockWidget(parent)
{
    // Not WA_DeleteOnClose: the window and its callbacks keep pointers into the panel.
    delete titleBarWidget();
    setTitleBarWidget(new DockTitleBar(this));
    connect(this, &QDockWidget::topLevelChanged, this, &DockWidget::topLevelChanged);
    connect(titleBar(), &DockTitleBar::buttonClicked, this, &DockWidget::titleBarButtonClicked);
    setStyleSheet("QDockWidget{ margin: 2px; }");
}

DockTitleBar* DockWidget::titleBar() const
{
    // The cast is unchecked and holds because the constructor installs a DockTitleBar; another
    // widget in that place would break it.
    return static_cast<DockTitleBar*>(titleBarWidget());
}

QString DockWidget::windowTitle() const
{
    return titleBar()->title();
}

void DockWidget::setWindowTitle(QString const& title)
{
    QWidget::setWindowTitle(title);
    titleBar()->setTitle(title);
}

void DockWidget::titleBarButtonClicked()
{
    setFloating(!isFloating());
}

void DockWidget::topLevelChanged(bool floating)
{
    titleBar()->setFloating(floating);
    if (floating) {
        titleBar()->setTitleBold(true);
        titleBar()->setContentsMargins(0, 0, 0, 1);
        // The pointer also guards the height limits: a repeated floating signal adds neither a
        // second frame nor another 5 px.
        if (!floatingFrame) {
            floatingFrame = new QFrame(this);
            floatingFrame->setAttribute(Qt::WA_TransparentForMouseEvents);
            floatingFrame->setStyleSheet(updateStyle("border: 1px solid <windowTitleBar>; border-top: 1px solid "
                                                     "<lightWindowTitleBarBorder>; border-radius: 5px"));
            // A child created after its parent became visible stays hidden until it is shown
            // explicitly.
            floatingFrame->show();
            // Maximum first, so the minimum never exceeds it.
            setMaximumHeight(maximumHeight() + 5);
            setMinimumHeight(minimumHeight() + 5);
        }
    } else {
        titleBar()->setTitleBold(false);
        titleBar()->setContentsMargins(0, 0, 0, 0);
        if (floatingFrame) {
            delete floatingFrame;
            floatingFrame = nullptr;
            // Undoes the floating step in reverse order: lowering the minimum first keeps it at or
            // below the maximum.
            setMinimumHeight(minimumHeight() - 5);
            setMaximumHeight(maximumHeight() - 5);
        }
    }
    updateSize();
}

void DockWidget::updateSize()
{
    if (!floatingFrame) {
        clearMask();
        return;
    }
    floatingFrame->setGeometry(0, 0, width(), height());
    QBitmap bitmap(size());
    // In a mask, white pixels are cut away and black ones stay, so the filled black rectangle
    // becomes the window's shape.
    bitmap.fill(Qt::white);
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(0, 0, width(), height()), 7.0, 7.0, Qt::AbsoluteSize);
    painter.end();
    setMask(bitmap);
}

void DockWidget::resizeEvent(QResizeEvent* event)
{
    updateSize();
    QWidget::resizeEvent(event);
}

void DockWidget::paintEvent(QPaintEvent* event)
{
    QDockWidget::paintEvent(event);
    if (!isFloating())
        return;
    IccPalette const& palette = IccPalette::instance();
    QPainter painter(this);
    // bottom() is the last row of the title bar, so the separator line covers that row of the
    // strip.
    int const bottom = titleBarWidget()->geometry().bottom();
    painter.fillRect(QRect(QPoint(0, 0), QPoint(width() - 1, bottom)), palette.display(IccPalette::windowTitleBar));
    painter.setPen(palette.display(IccPalette::windowTitleBarBorder));
    painter.drawLine(0, bottom, width() - 1, bottom);
}
