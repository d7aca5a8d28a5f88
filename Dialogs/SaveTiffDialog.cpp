#include "Dialogs/SaveTiffDialog.h"

#include "ui_SaveTiffDialog.h"

#include "Widgets/Settings.h"

#include <QPushButton>

SaveTiffDialog::SaveTiffDialog(QWidget* parent)
    : FramelessDialog(parent, OkCancel)
    , ui(new Ui::SaveTiffDialog)
{
    ui->setupUi(centralWidget());
    fixSize();
    setTitle(tr("Save as TIFF"));

    connect(ui->storeExif, &QCheckBox::toggled, this, &SaveTiffDialog::storeExifToggled);

    if (Settings::value("TiffDialog/depth8bit", false).toBool())
        ui->depth8bit->setChecked(true);
    ui->storeExif->setChecked(Settings::value("TiffDialog/storeExif", true).toBool());
    ui->storeGps->setChecked(Settings::value("TiffDialog/storeGps", true).toBool());
    ui->convertToSrgb->setChecked(Settings::value("TiffDialog/convertToSrgb", false).toBool());
}

SaveTiffDialog::~SaveTiffDialog()
{
    delete ui;
}

int SaveTiffDialog::showModal()
{
    // The dialog serves every save: each showing starts as the first, with OK focused and
    // the default button, whichever button closed the last one.
    okButton()->setDefault(true);
    okButton()->setFocus();
    int const result = FramelessDialog::showModal();
    Settings::setValue("TiffDialog/depth8bit", depth8bit());
    Settings::setValue("TiffDialog/storeExif", storeExifData());
    Settings::setValue("TiffDialog/storeGps", storeGpsData());
    Settings::setValue("TiffDialog/convertToSrgb", convertToSrgb());
    return result;
}

bool SaveTiffDialog::depth8bit() const
{
    return ui->depth8bit->isChecked();
}

bool SaveTiffDialog::storeExifData() const
{
    return ui->storeExif->isChecked();
}

bool SaveTiffDialog::storeGpsData() const
{
    return ui->storeGps->isChecked();
}

bool SaveTiffDialog::convertToSrgb() const
{
    return ui->convertToSrgb->isChecked();
}

void SaveTiffDialog::storeExifToggled(bool checked)
{
    ui->storeGps->setEnabled(checked);
}
