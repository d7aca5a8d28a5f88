// The whole main window in its frame: empty, and with a generated picture.

#include "pictures/PictureSupport.h"

#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "HDR-Engine/Parameters.h"
#include "Imaging/IccProfile.h"
#include "Widgets/Settings.h"

#include <QWidget>

#include <memory>

namespace {

// A first start as the user sees it once the window leaves the maximised state: its first
// size with the default arrangement.
void firstSizePicture()
{
    for (char const* key : { "MainWindow/geometry", "MainWindow/state", "MainWindow/normalState" })
        Settings::remove(key);
    auto window = std::make_unique<MainWindow>(nullptr);
    window->show();
    settle(400);
    QWidget* frame = MainWindow::instance();
    frame->showNormal();
    settle(400);
    save(frame, "main-window-first-size");
    window.reset();
    settle();
}

void windowPictures()
{
    IccProfile::readSystemProfiles();
    firstSizePicture();
    auto window = std::make_unique<MainWindow>(nullptr);
    window->show();
    QWidget* frame = MainWindow::instance();
    frame->showNormal();
    frame->setGeometry(40, 30, 1500, 920);
    settle(400);
    save(frame, "main-window-empty");

    window->setImage(HDRImageTest::syntheticImage(1500, 1000));
    Parameters brighter = Parameters::neutral();
    brighter.base.values[MaskParameters::Brightness] = 0.6f;
    brighter.base.values[MaskParameters::Saturation] = 0.3f;
    window->form()->imageArea->setParameters(brighter, false, false);
    window->form()->imageArea->fitToScreen();
    settle(400);
    save(frame, "main-window-picture");
    // Closing would ask whether to save the picture; the window goes without that question.
    window.reset();
    settle();
}

PictureSet const set("Window", windowPictures);

} // namespace
