#include "Dialogs/SaveJpegDialog.h"

#include "ui_SaveJpegDialog.h"

#include "Widgets/Settings.h"

namespace {

// Spin-box values of the named levels, in list order; "Other" follows them.
constexpr int levelQuality[] = { 100, 90, 75, 50 };
constexpr int levelCount = 4;
constexpr int otherLevel = 4;

} // namespace

SaveJpegDialog::SaveJpegDialog(QWidget* parent)
    : FramelessDialog(parent, OkCancel)
    , ui(new Ui::SaveJpegDialog)
{
    ui->setupUi(centralWidget());
    fixSize();
    setTitle(tr("Save as JPEG"));

    ui->qualityComboBox->addItem(tr("Best"), 100);
    ui->qualityComboBox->addItem(tr("High"), 90);
    ui->qualityComboBox->addItem(tr("Medium"), 75);
    ui->qualityComboBox->addItem(tr("Low"), 50);
    ui->qualityComboBox->addItem(tr("Other"), 0);
    ui->qualityComboBox->setCurrentIndex(1);

    // Connected before the stored values are set, so that they pass the same rules as the user's changes.
    connect(ui->qualityComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
        &SaveJpegDialog::qualityComboBox_currentIndexChanged);
    connect(ui->qualitySpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
        &SaveJpegDialog::qualitySpinBox_valueChanged);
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

void SaveJpegDialog::qualityComboBox_currentIndexChanged(int index)
{
    // "Other" (or no selection) keeps the typed value.
    if (index >= 0 && index < levelCount)
        ui->qualitySpinBox->setValue(levelQuality[index]);
}

void SaveJpegDialog::qualitySpinBox_valueChanged(int value)
{
    int level = otherLevel;
    for (int i = 0; i < levelCount; ++i)
        if (levelQuality[i] == value)
            level = i;
    ui->qualityComboBox->setCurrentIndex(level);
}

void SaveJpegDialog::storeExifToggled(bool checked)
{
    ui->storeGps->setEnabled(checked);
}
