// Pictures of the option dialogs, the about box and the update notice.

#include "pictures/PictureSupport.h"

#include "Dialogs/AboutDialog.h"
#include "Dialogs/LoaderDialog.h"
#include "Dialogs/ProgramOptionsDialog.h"
#include "Dialogs/SaveJpegDialog.h"
#include "Dialogs/SaveTiffDialog.h"
#include "Dialogs/UpdateDialog.h"

#include "Imaging/IccProfile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QTimer>

#include <functional>

namespace {

// Pictures a dialog while its showModal runs (the state it prepares exists only then), then
// closes it with Escape's result.
void modalPicture(FramelessDialog* dialog, QString const& name, std::function<void()> const& run)
{
    // Queued before run(), the shot fires once showModal processes events, when the dialog has its
    // prepared state. With the dialog as context, the shot is dropped if the dialog is destroyed
    // first.
    QTimer::singleShot(0, dialog, [dialog, name] {
        save(dialog, name);
        dialog->reject();
    });
    run();
    // Reached only after reject() has ended showModal. The caller hands over ownership and must
    // not use the pointer afterwards.
    delete dialog;
}

// The object is built during static initialisation, but the function given to it runs later from
// main, when a QApplication exists and widgets may be created.
PictureSet const options("Options", [] {
    IccProfile::readSystemProfiles();

    auto* series = new LoaderDialog(nullptr, "Create image");
    modalPicture(series, "LoaderDialog-series", [series] { series->showModal(false, false, false); });

    auto* raw = new LoaderDialog(nullptr, "Create image");
    // Chosen before showModal, so the picture shows the second entry of the list rather than the
    // one the dialog starts with.
    raw->findChild<QComboBox*>("sizeReduction")->setCurrentIndex(1);
    modalPicture(raw, "LoaderDialog-single-raw", [raw] { raw->showModal(true, false, true); });

    auto* jpeg = new SaveJpegDialog(nullptr);
    jpeg->findChild<QCheckBox*>("storeExif")->setChecked(true);
    dialogPicture(jpeg, "SaveJpegDialog");

    auto* other = new SaveJpegDialog(nullptr);
    other->findChild<QSpinBox*>("qualitySpinBox")->setValue(85);
    dialogPicture(other, "SaveJpegDialog-other-quality");

    dialogPicture(new SaveTiffDialog(nullptr), "SaveTiffDialog");
    dialogPicture(new ProgramOptionsDialog(nullptr), "ProgramOptionsDialog");
    dialogPicture(new AboutDialog(nullptr), "AboutDialog");
    // The text carries a literal tag on purpose: the picture shows whether the dialog prints the
    // tag or turns the word bold.
    dialogPicture(new UpdateDialog("Ombrix Pro 2.1 is available.\n\n"
                                   "- Faster merging of long brackets\n"
                                   "- Presets can be filtered by name\n"
                                   "- <b>Markup</b> in a reply is shown as it stands",
                      nullptr),
        "UpdateDialog");
});

} // namespace
