#pragma once

// Asks for the TIFF depth (8 or 16 bit), whether to store the EXIF and GPS data and whether
// to convert to sRGB. Every accessor reads the live control; the keys are read once in the
// constructor and written after every showing.

#include "Widgets/FramelessDialog.h"

namespace Ui {
class SaveTiffDialog;
}

class SaveTiffDialog : public FramelessDialog {
    Q_OBJECT
public:
    explicit SaveTiffDialog(QWidget* parent);
    ~SaveTiffDialog() override;

    // Runs the dialog (1 OK, 0 otherwise), then stores the controls either way.
    int showModal();

    // True for 8 bit, false for 16 bit.
    bool depth8bit() const;
    bool storeExifData() const;
    // The GPS tick, also while the box is disabled (the writer uses it only with EXIF data).
    bool storeGpsData() const;
    bool convertToSrgb() const;

private slots:
    void storeExifToggled(bool checked);

private:
    Ui::SaveTiffDialog* ui;
};
