#include "Widgets/MessageBox.h"

#include "ui_MessageBox.h"

#include "Widgets/Style.h"

#include <QApplication>
#include <QKeyEvent>

static QWidget* firstTopLevelWidget()
{
    QWidgetList const list = QApplication::topLevelWidgets();
    return list.isEmpty() ? nullptr : list.first();
}

MessageBox::MessageBox(
    QWidget* parent, QString const& title, QString const& text, DialogButtons buttons, DialogIcon icon)
    : FramelessDialog(parent, buttons)
    , ui(new Ui::MessageBox)
{
    initWidgetResources();
    ui->setupUi(centralWidget());
    setTitle(title);
    static const char* const icons[]
        = { ":/MainWindow/Resources/Information_32.png", ":/MainWindow/Resources/Question_32.png",
              ":/MainWindow/Resources/Warning_32.png", ":/MainWindow/Resources/Error_32.png" };
    if (icon >= Information && icon <= Error)
        ui->image->setPixmap(QPixmap(icons[icon]));
    ui->message->setText(text);

    // The content keeps the form's width; a long text makes it taller instead of being cut.
    QMargins const m = ui->horizontalLayout->contentsMargins();
    int const messageWidth
        = centralWidget()->width() - m.left() - m.right() - ui->image->width() - ui->horizontalLayout->spacing();
    int const messageHeight = ui->message->heightForWidth(messageWidth);
    int const height = qMax(centralWidget()->height(), messageHeight + m.top() + m.bottom());
    centralWidget()->setFixedSize(centralWidget()->width(), height);
}

MessageBox::MessageBox(QString const& title, QString const& text, DialogButtons buttons, DialogIcon icon)
    : MessageBox(firstTopLevelWidget(), title, text, buttons, icon)
{
}

MessageBox::~MessageBox()
{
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
    QDialog::keyPressEvent(event);
}
