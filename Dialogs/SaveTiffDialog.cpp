/*
 * Loads the stored TIFF choices into the controls, runs the dialog and writes the controls back
 * after each showing, so a cancelled dialog also changes what the next save starts with.
 */
#include "Dialogs/SaveTiffDialog.h"

#include "ui_SaveTiffDialog.h"

#include "Dialogs/DialogSettings.h"

#include <QPushButton>

using namespace DialogSettings;

SaveTiffDialog::SaveTiffDialog(QWidget* parent)
    : FramelessDialog(parent, OkCancel)
    , ui(new Ui::SaveTiffDialog)
{
    ui->setupUi(centralWidget());
    fixSize();
    setTitle(tr("Save as TIFF"));

    // Connected before the stored ticks are set, so that a change of the EXIF box below also
    // updates whether the GPS box is enabled.
    connect(ui->storeExif, &QCheckBox::toggled, this, &SaveTiffDialog::storeExifToggled);

    // Without a stored 8 bit choice the button that the form starts with stays checked.
    if (Tiff::depth8bit.value())
        ui->depth8bit->setChecked(true);
    ui->storeExif->setChecked(Tiff::storeExif.value());
    ui->storeGps->setChecked(Tiff::storeGps.value());
    ui->convertToSrgb->setChecked(Tiff::convertToSrgb.value());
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
    Tiff::depth8bit.setValue(depth8bit());
    Tiff::storeExif.setValue(storeExifData());
    Tiff::storeGps.setValue(storeGpsData());
    Tiff::convertToSrgb.setValue(convertToSrgb());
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
    // The tick itself is left alone, so switching EXIF off and on again brings back the earlier
    // GPS choice.
    ui->storeGps->setEnabled(checked);
}
