#pragma once

// Asks how a series is loaded: size reduction, alignment, ghost reduction, panorama mode,
// automatic luminance and, for HDR and RAW sources, the colour profile. Reads its keys
// once in the constructor and writes them after every showing, whichever button closed it.

#include "Imaging/IccProfile.h"
#include "Widgets/FramelessDialog.h"

namespace Ui {
class LoaderDialog;
}

class LoaderDialog : public FramelessDialog {
    Q_OBJECT
public:
    LoaderDialog(QWidget* parent, QString const& title);
    ~LoaderDialog() override;

    // Runs the dialog: 1 after OK, 0 otherwise. A single image cannot be aligned or
    // deghosted; those two boxes are forced off for this showing only.
    int showModal(bool singleImage, bool hdrSource, bool rawSource);

    // 1 / (reduction factor), read live from the list.
    float scaleFactor() const;
    // The choices of the last showing.
    bool alignImages() const { return alignImages_; }
    bool removeGhosts() const { return removeGhosts_; }
    bool panoramaMode() const { return panoramaMode_; }
    bool autoLuminance() const { return autoLuminance_; }
    // The chosen profile for an HDR or RAW source; an empty profile (use each file's own) otherwise.
    IccProfile colorProfile() const;

private:
    Ui::LoaderDialog* ui;
    bool alignImages_ = true;
    bool removeGhosts_ = true;
    bool panoramaMode_ = false;
    bool autoLuminance_ = true;
    bool hdrSource_ = false;
    bool rawSource_ = false;
};
