/*
 * Runs a dock panel's title bar, with a text and one button whose click is passed on as
 * buttonClicked. setFloating changes only the bar's background and icon; moving the panel is left
 * to whoever receives the signal.
 */
#include "Widgets/DockTitleBar.h"

#include "ui_DockTitleBar.h"

#include "Widgets/Style.h"

DockTitleBar::DockTitleBar(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::DockTitleBar)
{
    initWidgetResources();
    ui->setupUi(this);
    setWindowTitle(QString());
    ui->pushButton->setText(QString());
    connect(ui->pushButton, &QPushButton::clicked, this, &DockTitleBar::pushButtonClicked);
    // Starts in the docked look; it needs the button that setupUi has created.
    setFloating(false);
}

DockTitleBar::~DockTitleBar()
{
    delete ui;
}

QString DockTitleBar::title() const
{
    return ui->title->text();
}

void DockTitleBar::setTitle(QString const& title)
{
    ui->title->setText(title);
}

void DockTitleBar::setTitleBold(bool bold)
{
    // Changes a copy of the label's font, so family and size stay.
    QFont font = ui->title->font();
    font.setWeight(bold ? 75 : 50);
    ui->title->setFont(font);
}

void DockTitleBar::setFloating(bool floating)
{
    if (floating) {
        setStyleSheet("#widget { background: transparent; }");
        ui->pushButton->setIcon(QIcon(":/Style/QDockWidget/Pin.png"));
    } else {
        setStyleSheet(updateStyle("#widget { background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, "
                                  "y2:1, stop:0 <lightDockTitleBar>, stop:1 <darkDockTitleBar>); border: 1px "
                                  "solid <dockTitleBar>; }"));
        ui->pushButton->setIcon(QIcon(":/Style/QDockWidget/Floating.png"));
    }
}

void DockTitleBar::pushButtonClicked()
{
    // Directly connected slots finish before the next statement runs.
    emit buttonClicked();
    // Clears the hover and pressed look after the panel has moved under the pointer.
    ui->pushButton->hide();
    ui->pushButton->show();
}
