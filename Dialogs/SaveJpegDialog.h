#pragma once

// Asks for the JPEG quality (a named level or any value 1..100), whether to store the EXIF
// and GPS data and whether to convert to sRGB. Every accessor reads the live control; the
// keys are read once in the constructor and written after every showing.

#include "Widgets/FramelessDialog.h"

namespace Ui {
class SaveJpegDialog;
}

class SaveJpegDialog : public FramelessDialog {
    Q_OBJECT
public:
    explicit SaveJpegDialog(QWidget* parent);
    ~SaveJpegDialog() override;

    // Runs the dialog (1 OK, 0 otherwise), then stores the controls either way.
    int showModal();

    int quality() const;
    bool storeExifData() const;
    // The GPS tick, also while the box is disabled (the writer uses it only with EXIF data).
    bool storeGpsData() const;
    bool convertToSrgb() const;

private slots:
    void storeExifToggled(bool checked);

private:
    Ui::SaveJpegDialog* ui;
};
