/*
 * Implements a dialog without a system frame: it paints its own title strip, cuts its own rounded
 * outline and handles its own dragging. The button set chosen at construction decides which
 * buttons show and indexes the tables that turn a click into a result code. A click asks
 * closing(), stores the code in result_ and closes; showModal() resets that code beforehand and
 * returns it afterwards. Each showing recomputes size and position, and hiding clears stale hover
 * states.
 */
#include "Widgets/FramelessDialog.h"

#include "ui_FramelessDialog.h"

#include "Widgets/IccPalette.h"
#include "Widgets/Style.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QWindow>

namespace {

// In the tables of results below: the button leaves the result as it is.
constexpr int none = -1;

} // namespace

FramelessDialog::FramelessDialog(QWidget* parent, DialogButtons buttons)
    : QDialog(parent, Qt::Tool)
    , ui(new Ui::FramelessDialog)
    , buttons_(buttons)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // The generated setupUi() connects slots named on_okButton_clicked and the like by object
    // name, which is why no connect() appears here; renaming a button or slot would cut the link.
    ui->setupUi(this);
    centralWidget_ = ui->widget;

    // removeItem() only detaches the spacer and hands ownership back, so it must be deleted here.
    auto removeSpacer = [this](QSpacerItem* spacer) {
        ui->buttonLayout->removeItem(spacer);
        delete spacer;
    };
    // The same three buttons serve all five sets. YesNo, for example, relabels okButton to Yes and
    // hides cancelButton, so Yes comes back through on_okButton_clicked().
    switch (buttons) {
    case Close:
        removeSpacer(ui->middleSpacer);
        ui->okButton->hide();
        ui->noButton->hide();
        ui->cancelButton->setText(tr("Close"));
        break;
    case OkCancel:
        removeSpacer(ui->middleSpacer);
        ui->noButton->hide();
        break;
    case YesNo:
        removeSpacer(ui->middleSpacer);
        ui->okButton->setText(tr("Yes"));
        ui->cancelButton->hide();
        break;
    case YesNoCancel:
        removeSpacer(ui->leftSpacer);
        removeSpacer(ui->middleSpacer);
        ui->okButton->setText(tr("Yes"));
        break;
    case DownloadRemindSkip:
        removeSpacer(ui->leftSpacer);
        ui->okButton->setText(tr("Download"));
        ui->noButton->setText(tr("Remind later"));
        ui->cancelButton->setText(tr("Skip"));
        break;
    }

    setStyleSheet(updateStyle("QFrame#frame[border=\"true\"] { border: 1px solid <windowTitleBar>; "
                              "border-top: 1px solid <lightWindowTitleBarBorder>; border-radius: 5px; "
                              "padding: 2px; padding-top: 1px; }"));
    ui->title->setText(windowTitle());
    ui->frame->setProperty("border", true);
    ui->titleLayout->setContentsMargins(6, 0, 0, 1);
}

FramelessDialog::~FramelessDialog()
{
    delete ui;
}

int FramelessDialog::showModal()
{
    // A dialog shown again must not return its previous answer when it is dismissed with Escape.
    result_ = DialogResult::Cancelled;
    QPointer<FramelessDialog> const self(this);
    // The value of exec() is not the answer: close() ends a QDialog as rejected even after Yes, so
    // the code comes from result_.
    exec();
    return self ? result_ : int(DialogResult::Cancelled);
}

int FramelessDialog::exec()
{
    // The dialog may be gone when exec returns (its parent closed meanwhile).
    QPointer<FramelessDialog> const self(this);
    executing_ = true;
    int const result = QDialog::exec();
    if (self)
        executing_ = false;
    return result;
}

void FramelessDialog::setTitle(QString const& title)
{
    ui->title->setText(title);
}

void FramelessDialog::fixSize()
{
    centralWidget_->setFixedSize(centralWidget_->size());
}

QPushButton* FramelessDialog::okButton() const
{
    return ui->okButton;
}

QPushButton* FramelessDialog::cancelButton() const
{
    return ui->cancelButton;
}

void FramelessDialog::enableConfirmButton()
{
    ui->okButton->setEnabled(true);
}

void FramelessDialog::disableConfirmButton()
{
    ui->okButton->setEnabled(false);
}

void FramelessDialog::hideOkButton()
{
    ui->okButton->hide();
}

void FramelessDialog::hideButtons()
{
    ui->widget_2->hide();
}

bool FramelessDialog::closing(DialogButton)
{
    return true;
}

int FramelessDialog::titleHeight() const
{
    return ui->titleWidget->height();
}

void FramelessDialog::on_okButton_clicked()
{
    if (!closing(Confirm))
        return;
    // Indexed by DialogButtons, so the entries follow that enum's order: YesNo is 2 and picks Yes,
    // DownloadRemindSkip is 4 and picks Download. A new button set needs an entry in all three
    // tables.
    static int const results[]
        = { none, DialogResult::Ok, DialogResult::Yes, DialogResult::Yes, DialogResult::Download };
    if (results[buttons_] != none)
        result_ = results[buttons_];
    close();
}

void FramelessDialog::on_noButton_clicked()
{
    if (!closing(No))
        return;
    static int const results[] = { none, none, DialogResult::No, DialogResult::No, DialogResult::RemindLater };
    if (results[buttons_] != none)
        result_ = results[buttons_];
    close();
}

void FramelessDialog::on_cancelButton_clicked()
{
    if (!closing(Cancel))
        return;
    static int const results[]
        = { DialogResult::Cancelled, DialogResult::Cancelled, none, DialogResult::Cancelled, DialogResult::Skip };
    if (results[buttons_] != none)
        result_ = results[buttons_];
    // A modal dialog closes at once. A modeless one first asks through the cancel() signal, whose
    // value is what the connected slot returns.
    if (windowModality() != Qt::NonModal) {
        close();
        return;
    }
    ui->cancelButton->setEnabled(false);
    // repaint() draws immediately, unlike update(), so the button looks disabled even while the
    // slot keeps the event loop waiting.
    ui->cancelButton->repaint();
    bool const accepted = emit cancel();
    ui->cancelButton->setEnabled(true);
    if (accepted)
        close();
}

void FramelessDialog::keyPressEvent(QKeyEvent* event)
{
    // A refusal swallows the key; otherwise QDialog's own handling rejects the dialog and result_
    // stays untouched.
    if (event->key() == Qt::Key_Escape && !closing(Cancel))
        return;
    QDialog::keyPressEvent(event);
}

void FramelessDialog::mousePressEvent(QMouseEvent* event)
{
    // The distance from the frame's corner to the pointer is kept for the whole drag. Pressing at
    // (300, 210) with the dialog at (200, 200) stores (100, 10); moving to (350, 260) then puts
    // the corner at (250, 250).
    if (event->button() == Qt::LeftButton && qRound(event->localPos().y()) < ui->titleWidget->height())
        dragOffset = event->globalPos() - frameGeometry().topLeft();
}

void FramelessDialog::mouseReleaseEvent(QMouseEvent*)
{
    dragOffset = QPoint();
}

void FramelessDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (dragOffset.isNull())
        return;
    QPoint const topLeft = event->globalPos() - dragOffset;
    // Above y = 5 the move is skipped, not clamped: the title strip must stay reachable.
    if (topLeft.y() < 5)
        return;
    move(topLeft);
}

// A window hidden under the pointer gets no leave from the window system: the button that
// closed the dialog would keep its hover look into the next showing. The leave is given here.
void FramelessDialog::hideEvent(QHideEvent* event)
{
    // Collected first: a leave handler may add or remove children.
    QList<QWidget*> hovered;
    for (QWidget* child : findChildren<QWidget*>())
        if (child->testAttribute(Qt::WA_UnderMouse))
            hovered.append(child);
    if (testAttribute(Qt::WA_UnderMouse))
        hovered.append(this);
    for (QWidget* widget : hovered) {
        widget->setAttribute(Qt::WA_UnderMouse, false);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &leave);
        // Widgets with WA_Hover draw their highlight from separate hover events; the position (-1,
        // -1) lies outside the widget.
        if (widget->testAttribute(Qt::WA_Hover)) {
            QHoverEvent hoverLeave(QEvent::HoverLeave, QPointF(-1, -1), widget->mapFromGlobal(QCursor::pos()));
            QCoreApplication::sendEvent(widget, &hoverLeave);
        }
    }
    QDialog::hideEvent(event);
}

void FramelessDialog::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    IccPalette const& palette = IccPalette::instance();
    QPainter painter(this);
    int const bottom = ui->titleWidget->geometry().bottom();
    painter.fillRect(QRect(QPoint(0, 0), QPoint(width() - 1, bottom)), palette.display(IccPalette::windowTitleBar));
    painter.setPen(palette.display(IccPalette::windowTitleBarBorder));
    painter.drawLine(0, bottom, width() - 1, bottom);
}

void FramelessDialog::resizeEvent(QResizeEvent* event)
{
    // Rounded corners are cut for the normal state only; a maximized or full-screen dialog shows
    // its whole rectangle.
    if (windowState() != Qt::WindowNoState) {
        clearMask();
    } else {
        QBitmap bitmap(size());
        bitmap.fill(Qt::white);
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::black);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRect(QPoint(0, 0), size()), 7, 7, Qt::AbsoluteSize);
        painter.end();
        setMask(bitmap);
    }
    QDialog::resizeEvent(event);
}

// A dialog taller or wider than its parent, or a parent near a screen edge, would put the
// title strip or the buttons out of reach: the rectangle is moved onto the screen.
static QRect keptOnScreen(QRect rect, QWidget const* parent)
{
    QScreen* screen = QGuiApplication::screenAt(rect.center());
    if (!screen)
        screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return rect;
    QRect const available = screen->availableGeometry();
    // qMin pulls an overhanging rectangle back, and the outer qMax wins if it is larger than the
    // screen, keeping the left and top edges visible. With 1040 available rows from 0, a height of
    // 1200 at top 50 gives qMin(50, -160) = -160, then qMax(0, -160) = 0.
    rect.moveLeft(qMax(available.left(), qMin(rect.left(), available.right() + 1 - rect.width())));
    rect.moveTop(qMax(available.top(), qMin(rect.top(), available.bottom() + 1 - rect.height())));
    return rect;
}

void FramelessDialog::showEvent(QShowEvent* event)
{
    // At least 80 px wide, and never narrower than the (translated) text in this font.
    for (QPushButton* button : { ui->okButton, ui->noButton, ui->cancelButton }) {
        // Polishing applies style and font first; without it sizeHint() could measure the text
        // with other metrics.
        button->ensurePolished();
        button->setMinimumWidth(qMax(80, button->sizeHint().width()));
    }
    // Shrinks to the smallest size the constraints allow; this must come after the button widths
    // are set and before size() is used for centring.
    resize(0, 0);
    QRect area;
    if (QWidget* parent = parentWidget())
        area = QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size());
    else if (QScreen* screen = windowHandle() ? windowHandle()->screen() : QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        setGeometry(keptOnScreen(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), area), parentWidget()));
    QDialog::showEvent(event);
}
