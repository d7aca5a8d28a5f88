/*
 * Wraps a single line edit in a frameless dialog. The constructor sets the field and the first
 * state of OK; from then on each edit updates the button through textChanged, and callers read the
 * result with text().
 */
#include "Widgets/TextDialog.h"

#include "ui_TextDialog.h"

#include <QPushButton>

TextDialog::TextDialog(QWidget* parent, QString const& title, QString const& text)
    : FramelessDialog(parent, OkCancel)
    , ui(new Ui::TextDialog)
{
    ui->setupUi(centralWidget());
    fixSize();
    setTitle(title);
    if (text.isNull()) {
        disableConfirmButton();
    } else {
        ui->lineEdit->setText(text);
        enableConfirmButton();
    }
    // Connected after setText, so filling the field doesn't call the slot.
    connect(ui->lineEdit, &QLineEdit::textChanged, this, &TextDialog::textChanged);
}

TextDialog::~TextDialog()
{
    delete ui;
}

int TextDialog::showModal()
{
    ui->lineEdit->selectAll();
    ui->lineEdit->setFocus(Qt::OtherFocusReason);
    return FramelessDialog::showModal();
}

QString TextDialog::text() const
{
    return ui->lineEdit->text();
}

void TextDialog::textChanged(QString const& text)
{
    okButton()->setEnabled(!text.isEmpty());
}
