#include "Dialogs/SaveJpegDialog.h"

#include "ui_SaveJpegDialog.h"

#include "Dialogs/JpegQualityLevels.h"
#include "Widgets/Settings.h"

#include <QPushButton>

SaveJpegDialog::SaveJpegDialog(QWidget* parent)
    : FramelessDialog(parent, OkCancel)
    , ui(new Ui::SaveJpegDialog)
{
    ui->setupUi(centralWidget());
    fixSize();
    setTitle(tr("Save as JPEG"));

    JpegQualityLevels::addTo(ui->qualityComboBox);
    ui->qualityComboBox->setCurrentIndex(1);

    // Connected before the stored values are set, so that they pass the same rules as the user's changes.
    JpegQualityLevels::link(ui->qualityComboBox, ui->qualitySpinBox);
    connect(ui->storeExif, &QCheckBox::toggled, this, &SaveJpegDialog::storeExifToggled);

    ui->qualitySpinBox->setValue(Settings::value("JpegDialog/quality", 90).toInt());
    ui->storeExif->setChecked(Settings::value("JpegDialog/storeExif", false).toBool());
    ui->storeGps->setChecked(Settings::value("JpegDialog/storeGps", false).toBool());
    ui->convertToSrgb->setChecked(Settings::value("JpegDialog/convertToSrgb", true).toBool());
}

SaveJpegDialog::~SaveJpegDialog()
{
    delete ui;
}

int SaveJpegDialog::showModal()
{
    // The dialog serves every save: each showing starts as the first, with OK focused and
    // the default button, whichever button closed the last one.
    okButton()->setDefault(true);
    okButton()->setFocus();
    int const result = FramelessDialog::showModal();
    Settings::setValue("JpegDialog/quality", quality());
    Settings::setValue("JpegDialog/storeExif", storeExifData());
    Settings::setValue("JpegDialog/storeGps", storeGpsData());
    Settings::setValue("JpegDialog/convertToSrgb", convertToSrgb());
    return result;
}

int SaveJpegDialog::quality() const
{
    return ui->qualitySpinBox->value();
}

bool SaveJpegDialog::storeExifData() const
{
    return ui->storeExif->isChecked();
}

bool SaveJpegDialog::storeGpsData() const
{
    return ui->storeGps->isChecked();
}

bool SaveJpegDialog::convertToSrgb() const
{
    return ui->convertToSrgb->isChecked();
}

void SaveJpegDialog::storeExifToggled(bool checked)
{
    ui->storeGps->setEnabled(checked);
}
