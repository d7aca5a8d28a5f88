#include "Dialogs/SaveJpegDialog.h"

#include "ui_SaveJpegDialog.h"

#include "Dialogs/DialogSettings.h"
#include "Dialogs/JpegQualityLevels.h"

#include <QPushButton>

using namespace DialogSettings;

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

    ui->qualitySpinBox->setValue(Jpeg::quality.value());
    ui->storeExif->setChecked(Jpeg::storeExif.value());
    ui->storeGps->setChecked(Jpeg::storeGps.value());
    ui->convertToSrgb->setChecked(Jpeg::convertToSrgb.value());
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
    Jpeg::quality.setValue(quality());
    Jpeg::storeExif.setValue(storeExifData());
    Jpeg::storeGps.setValue(storeGpsData());
    Jpeg::convertToSrgb.setValue(convertToSrgb());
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
