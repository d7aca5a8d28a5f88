/*
 * Lays the form into the base's central widget, works out how tall the wrapped text is at the
 * form's width, and fixes the content to that height. When the screen leaves less than that, the
 * label is moved into a scroll area and the content takes what there is. The static functions
 * share run(), which holds one box for a single modal run and passes its result code on.
 */
#include "Widgets/MessageBox.h"

#include "ui_MessageBox.h"

#include "Widgets/Style.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>

static QWidget* firstTopLevelWidget()
{
    // The list may contain hidden windows, and its order is Qt's own, so the parent is simply
    // whichever top-level widget comes first.
    QWidgetList const list = QApplication::topLevelWidgets();
    return list.isEmpty() ? nullptr : list.first();
}

// The screen's height less the title strip, the buttons and the frame around the content.
static int maximumContentHeight(FramelessDialog* box)
{
    // Without a parent the primary screen sets the limit. Without a screen there is no limit, so
    // the text never scrolls.
    QWidget* parent = box->parentWidget();
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return QWIDGETSIZE_MAX;
    // Polishing applies the style first, so that fonts and margins from a style sheet count in the
    // size hint. With a hint of 260 and a content of 200, 60 lie around it, and a screen with 1040
    // available allows 980. The form's own height is the lower bound.
    box->ensurePolished();
    int const around = box->sizeHint().height() - box->centralWidget()->height();
    return qMax(box->centralWidget()->height(), screen->availableGeometry().height() - around);
}

// Puts the message into a scroll area.
static void scrollMessage(Ui::MessageBox* ui, QWidget* central)
{
    auto* area = new QScrollArea(central);
    area->setObjectName("messageArea");
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setWidgetResizable(true);
    area->setStyleSheet("QScrollArea#messageArea { background: transparent; }");
    // replaceWidget() hands back the layout item that held the label, and the caller owns it.
    // Deleting it leaves the label itself alive for setWidget().
    delete ui->horizontalLayout->replaceWidget(ui->message, area);
    area->setWidget(ui->message);
    // setWidget() turns on the background fill of the label, so both fills are switched off after
    // it.
    area->viewport()->setAutoFillBackground(false);
    ui->message->setAutoFillBackground(false);
    ui->message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

MessageBox::MessageBox(
    QWidget* parent, QString const& title, QString const& text, DialogButtons buttons, DialogIcon icon)
    : FramelessDialog(parent, buttons)
    , ui(new Ui::MessageBox)
{
    initWidgetResources();
    ui->setupUi(centralWidget());
    setTitle(title);
    // Indexed by DialogIcon, so the order must follow the enum. A value outside it leaves the
    // form's image unchanged.
    static const char* const icons[]
        = { ":/MainWindow/Resources/Information_32.png", ":/MainWindow/Resources/Question_32.png",
              ":/MainWindow/Resources/Warning_32.png", ":/MainWindow/Resources/Error_32.png" };
    if (icon >= Information && icon <= Error)
        ui->image->setPixmap(QPixmap(icons[icon]));
    ui->message->setText(text);

    // The content keeps the form's width; a long text makes it taller instead of being cut,
    // up to the height of the screen, beyond which the text scrolls.
    QMargins const m = ui->horizontalLayout->contentsMargins();
    // For a form 400 wide with side margins of 10, an image of 32 and a spacing of 8, the text
    // gets 340.
    int const messageWidth
        = centralWidget()->width() - m.left() - m.right() - ui->image->width() - ui->horizontalLayout->spacing();
    int const messageHeight = ui->message->heightForWidth(messageWidth);
    int const height = qMax(centralWidget()->height(), messageHeight + m.top() + m.bottom());
    fixSize();
    int const maximum = maximumContentHeight(this);
    if (height > maximum)
        scrollMessage(ui, centralWidget());
    centralWidget()->setFixedSize(centralWidget()->width(), qMin(height, maximum));
}

MessageBox::MessageBox(QString const& title, QString const& text, DialogButtons buttons, DialogIcon icon)
    : MessageBox(firstTopLevelWidget(), title, text, buttons, icon)
{
}

MessageBox::~MessageBox()
{
    // Frees only the structure of pointers; the widgets in it go with their Qt parents.
    delete ui;
}

static int run(QWidget* parent, QString const& title, QString const& text, DialogButtons buttons, DialogIcon icon)
{
    MessageBox box(parent, title, text, buttons, icon);
    return box.showModal();
}

int MessageBox::information(QWidget* parent, QString const& title, QString const& text, DialogButtons buttons)
{
    return run(parent, title, text, buttons, Information);
}

int MessageBox::question(QWidget* parent, QString const& title, QString const& text, DialogButtons buttons)
{
    return run(parent, title, text, buttons, Question);
}

int MessageBox::warning(QWidget* parent, QString const& title, QString const& text, DialogButtons buttons)
{
    return run(parent, title, text, buttons, Warning);
}

int MessageBox::error(QWidget* parent, QString const& title, QString const& text, DialogButtons buttons)
{
    return run(parent, title, text, buttons, Error);
}

void MessageBox::keyPressEvent(QKeyEvent* event)
{
    // A yes/no question must be answered.
    if (buttons() == YesNo && event->key() == Qt::Key_Escape)
        return;
    // This calls QDialog directly, not the base's handler. With other button sets Escape rejects
    // the dialog there.
    QDialog::keyPressEvent(event);
}
