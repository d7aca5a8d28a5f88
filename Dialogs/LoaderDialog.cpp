/*
 * Asks for the options used to load images and remembers them between uses. The constructor
 * restores the stored choices; showModal() then fits the profile list and tick boxes to the kind
 * of source, runs the dialog and stores the choices whichever button closed it. scaleFactor() and
 * colorProfile() read the controls directly, so they are meant for after showModal().
 */
#include "Dialogs/LoaderDialog.h"

#include "ui_LoaderDialog.h"

#include "Dialogs/DialogSettings.h"

#include <QAbstractItemView>
#include <QPushButton>
#include <QtGlobal>

using namespace DialogSettings;

namespace {

constexpr int reductionCount = 8;
constexpr int dialogHeight = 177;

// A stored reduction outside 1..8 would leave the list without a selection and the scale
// factor without a divisor: it is brought into the list.
int reductionIndex(int stored)
{
    // A stored 3 gives index 2, 0 gives index 0 and 12 gives index 7.
    return qBound(0, stored - 1, reductionCount - 1);
}

// Widens the list so that the longest text it will show reads whole when it is closed.
void fitWidthTo(QComboBox* box, QStringList const& texts)
{
    // The texts are added only to be measured and clear() then empties the list, so this must run
    // before the real entries are added.
    box->addItems(texts);
    QComboBox::SizeAdjustPolicy const policy = box->sizeAdjustPolicy();
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    int const width = box->sizeHint().width();
    box->setSizeAdjustPolicy(policy);
    box->clear();
    box->setFixedWidth(qMax(box->minimumWidth(), width));
}

void selectText(QComboBox* box, QString const& text)
{
    // Without an exact match the selection stays as it was, so callers set a default first.
    int const index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        box->setCurrentIndex(index);
}

} // namespace

LoaderDialog::LoaderDialog(QWidget* parent, QString const& title)
    : FramelessDialog(parent, OkCancel)
    , ui(new Ui::LoaderDialog)
{
    ui->setupUi(centralWidget());
    fitWidthTo(ui->colorProfiles,
        { IccProfile::sRGB().name, IccProfile::adobeRGB().name, IccProfile::proPhoto().name, tr("Embedded") });
    setMinimumHeight(dialogHeight);
    setMaximumHeight(dialogHeight);
    // The form gets the height that the fixed dialog height leaves it, and at least the width its
    // texts need in the interface font.
    QWidget* form = centralWidget();
    // The frame is the height the dialog needs outside the form: hints of 200 and 160 give 40,
    // leaving the form 137 of the 177.
    int const frame = sizeHint().height() - form->sizeHint().height();
    form->resize(qMax(form->width(), form->minimumSizeHint().width()), dialogHeight - frame);
    fixSize();
    setTitle(title);

    // Row n must hold factor n + 1, because scaleFactor() and the stored setting are computed from
    // the row, not from the item's data.
    ui->sizeReduction->addItem(tr("None"), 1);
    for (int factor = 2; factor <= reductionCount; ++factor)
        ui->sizeReduction->addItem(QString("%1x").arg(factor), factor);

    ui->sizeReduction->setCurrentIndex(reductionIndex(Loader::sizeReduction.value()));
    ui->alignImages->setChecked(Loader::alignImages.value());
    ui->removeGhosts->setChecked(Loader::removeGhosts.value());
    ui->panoramaMode->setChecked(Loader::panoramaMode.value());
    ui->autoLuminance->setChecked(Loader::autoLuminance.value());
}

LoaderDialog::~LoaderDialog()
{
    delete ui;
}

int LoaderDialog::showModal(bool singleImage, bool hdrSource, bool rawSource)
{
    // Remembered because a single image clears both ticks for this showing only.
    bool const alignTicked = ui->alignImages->isChecked();
    bool const ghostsTicked = ui->removeGhosts->isChecked();
    hdrSource_ = hdrSource;
    rawSource_ = rawSource;
    ui->colorProfiles->clear();

    if (hdrSource || rawSource) {
        for (IccProfile const* profile : { &IccProfile::sRGB(), &IccProfile::adobeRGB(), &IccProfile::proPhoto() }) {
            ui->colorProfiles->addItem(profile->name, QVariant::fromValue(*profile));
            ui->colorProfiles->setItemData(ui->colorProfiles->count() - 1, profile->name, Qt::ToolTipRole);
        }
        // The open list shows the names whole as well.
        ui->colorProfiles->view()->setMinimumWidth(ui->colorProfiles->view()->sizeHintForColumn(0) + 8);
        ui->colorProfiles->setEnabled(true);
        // sRGB is the default for HDR and Adobe RGB for RAW; a stored name replaces it if the list
        // has it. With both flags set, the RAW choice is applied last and wins.
        ui->colorProfiles->setCurrentIndex(hdrSource ? 0 : 1);
        if (hdrSource)
            selectText(ui->colorProfiles, Loader::hdrColorProfile.value());
        if (rawSource)
            selectText(ui->colorProfiles, Loader::rawColorProfile.value());
    } else {
        ui->colorProfiles->addItem(tr("Embedded"));
        ui->colorProfiles->setCurrentIndex(0);
        ui->colorProfiles->setEnabled(false);
    }

    if (singleImage) {
        ui->alignImages->setChecked(false);
        ui->alignImages->setEnabled(false);
        ui->removeGhosts->setChecked(false);
        ui->removeGhosts->setEnabled(false);
    }

    // Each showing starts as the first, with OK focused and the default button, whichever
    // button closed the last one.
    okButton()->setDefault(true);
    okButton()->setFocus();
    int const result = FramelessDialog::showModal();

    // Read before the ticks are restored below: for a single image both results are false, while
    // the settings keep the user's earlier ticks.
    alignImages_ = ui->alignImages->isChecked();
    removeGhosts_ = ui->removeGhosts->isChecked();
    panoramaMode_ = ui->panoramaMode->isChecked();
    autoLuminance_ = ui->autoLuminance->isChecked();

    if (singleImage) {
        ui->alignImages->setChecked(alignTicked);
        ui->alignImages->setEnabled(true);
        ui->removeGhosts->setChecked(ghostsTicked);
        ui->removeGhosts->setEnabled(true);
    }

    Loader::sizeReduction.setValue(ui->sizeReduction->currentIndex() + 1);
    Loader::alignImages.setValue(ui->alignImages->isChecked());
    Loader::removeGhosts.setValue(ui->removeGhosts->isChecked());
    Loader::panoramaMode.setValue(ui->panoramaMode->isChecked());
    Loader::autoLuminance.setValue(ui->autoLuminance->isChecked());
    // Written only for the kind of source shown, so "Embedded" never replaces a stored profile
    // name.
    if (hdrSource)
        Loader::hdrColorProfile.setValue(ui->colorProfiles->currentText());
    if (rawSource)
        Loader::rawColorProfile.setValue(ui->colorProfiles->currentText());
    return result;
}

float LoaderDialog::scaleFactor() const
{
    // Row 0 gives 1.0 and row 3 gives 0.25; no selection (-1) counts as row 0, which avoids a
    // division by zero.
    return 1.0f / float(qMax(0, ui->sizeReduction->currentIndex()) + 1);
}

IccProfile LoaderDialog::colorProfile() const
{
    // The "Embedded" entry carries no profile, so a default-constructed one is returned for it.
    if (!hdrSource_ && !rawSource_)
        return IccProfile();
    return ui->colorProfiles->currentData().value<IccProfile>();
}
