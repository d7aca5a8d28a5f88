// Pictures of the masks, history and presets panels.

#include "pictures/PictureSupport.h"

#include "HDR-Engine/HDRImageTestSupport.h"
#include "Imaging/IccProfile.h"
#include "Panels/BrushMenu.h"
#include "Panels/HistoryPanel.h"
#include "Panels/HistoryWidget.h"
#include "Panels/MasksPanel.h"
#include "Panels/PresetsPanel.h"
#include "Presets/Presets.h"

#include <QApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QToolButton>

namespace {

// Fills mask 1 with a gradient and mask 2 with a brush stroke; nothing is drawn into mask 3. Each
// mask is selected before drawing and updated before the next is selected, and the picture is
// handed back with mask 0 current.
std::shared_ptr<HDRImage> paintedPicture()
{
    auto image = HDRImageTest::syntheticImage(240, 160);
    image->toolStrength = 1.0f;
    image->setCurrentMask(1);
    image->drawLinearGradient(0, 0, 240, 0, 0);
    image->updateCurrentMaskFromTmp();
    image->setCurrentMask(2);
    // Eight dabs along a falling line, from (40, 60) to (180, 102), all inside the 240 by 160
    // picture.
    for (int i = 0; i < 8; ++i)
        image->drawBrush(40.0f + 20.0f * float(i), 60.0f + 6.0f * float(i), 22.0f, 0.5f);
    image->updateCurrentMask();
    image->setCurrentMask(0);
    return image;
}

void masksPanel()
{
    auto preset = std::make_shared<Preset>("Pictures");
    const char* names[] = { "Sky", "Foreground", "Mask 3" };
    // Counting down puts the highest slot first: masks[0] is "Mask 3" in slot 3, masks[1] is
    // "Foreground" and masks[2] is "Sky". The indices used below depend on this order.
    for (int slot = 3; slot >= 1; --slot) {
        auto mask = std::make_shared<MaskPreset>(names[slot - 1], slot, slot);
        preset->masks.push_back(mask);
    }
    // Gives "Foreground" a reduced opacity and switches "Mask 3" off, so that the list shows rows
    // in different states.
    preset->masks[1]->opacity = 60;
    preset->masks[0]->enabled = false;
    auto* panel = new MasksPanel;
    panel->resize(300, 330);
    panel->setImage(paintedPicture());
    panel->setPreset(preset, false, false);
    panel->updateThumbnails(true);
    panel->list()->setCurrentRow(2);
    panel->show();
    save(panel, "panels-masks");
    delete panel;
}

void brushMenu()
{
    auto* menu = new BrushMenu;
    menu->setAutoFillBackground(true);
    menu->show();
    // sendEvent delivers the move at once, so the menu has handled it before the picture is taken
    // and no real pointer is needed.
    QMouseEvent move(QEvent::MouseMove, QPointF(75, 45), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(menu, &move);
    save(menu, "panels-brush-menu");
    delete menu;
}

void historyPanel()
{
    auto preset = std::make_shared<Preset>("Default");
    auto* panel = new HistoryPanel;
    panel->resize(260, 220);
    panel->setPreset(preset);
    panel->addItem("Create image", nullptr, true, false);
    const char* steps[] = { "Brightness: 12", "Contrast: 25", "Saturation: -8", "Details: 40", "Temperature: 5" };
    int value = 1;
    for (const char* step : steps) {
        // Every step records a different preset state, Brightness 1 to 5. The labels are only
        // text: "Contrast: 25" is stored with Brightness 2.
        preset->parameters[MaskPreset::Brightness] = value++;
        panel->addItem(step, nullptr, true, false);
    }
    // Two steps back from the end, so the picture shows undone steps as well as those still in
    // force.
    panel->undo();
    panel->undo();
    panel->show();
    save(panel, "panels-history");
    delete panel;
}

// The display table stays empty until the main window installs the monitor transform;
// the pictures use an identity table, as for an sRGB monitor.
void identityDisplayTable()
{
    // The index is a packed 24-bit colour and the entry is the same colour made opaque: 0x00FF8040
    // gives 0xFFFF8040. The loop writes 1 << 24 entries, so the table must have that size. Nothing
    // restores it here, and sets that run later start with it.
    unsigned int* lut = iccImageLut();
    for (unsigned int i = 0; i < (1u << 24); ++i)
        lut[i] = 0xFF000000u | i;
}

void presetsPanels()
{
    identityDisplayTable();
    // Clones, so that the changes below stay out of the shared default preset.
    PresetPtr const edited = Presets::Default()->clone();
    PresetPtr user = Presets::Default()->clone();
    user->predefined = false;
    user->name = "My sunset";
    user->parameters[MaskPreset::Saturation] = 30;
    Presets::add(user);
    auto picture = HDRImageTest::syntheticImage(240, 160);
    // One panel for each display mode, names first and then thumbnails, with the taller size for
    // the thumbnails.
    for (bool thumbnails : { false, true }) {
        auto* panel = new PresetsPanel;
        panel->setEditedPreset(edited);
        panel->resize(260, thumbnails ? 560 : 260);
        panel->findChild<QToolButton*>("imageButton")->setChecked(thumbnails);
        panel->show();
        settle();
        panel->setImage(picture);
        // Marks one shown preset as modified, so that the picture includes that state too.
        for (PresetPtr const& p : panel->shownPresets())
            if (p->name == "Night")
                p->modified = true;
        panel->setPreset(Presets::natural());
        panel->update();
        save(panel, thumbnails ? "panels-presets-thumbnails" : "panels-presets-names");
        panel->findChild<QToolButton*>("imageButton")->setChecked(false);
        delete panel;
    }
    // The window pictures that follow show the catalogue as a new user has it.
    Presets::remove(user);
}

// The presets come last because they fill the display table; the three pictures before them are
// taken with the table as it was.
const PictureSet pictures("Panels", [] {
    masksPanel();
    brushMenu();
    historyPanel();
    presetsPanels();
});

} // namespace
