#include "Dialogs/UpdateDialog.h"

#include "ui_UpdateDialog.h"

UpdateDialog::UpdateDialog(QString const& text, QWidget* parent)
    : FramelessDialog(parent, DownloadRemindSkip)
    , ui(new Ui::UpdateDialog)
{
    ui->setupUi(centralWidget());
    fixSize();
    setTitle(tr("Update information"));
    // The reply comes from the network: as rich text it could show anything, load images and
    // carry links; as plain text it shows what it says.
    ui->textBrowser->setPlainText(text);
}

UpdateDialog::~UpdateDialog()
{
    delete ui;
}
