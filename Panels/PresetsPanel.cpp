/*
 * Clones the catalogue into an ordered map of presets and thumbnails, and derives painting, hit
 * testing and scrolling from presetGeometry, fed with indexes into shownPresets. setImage keeps a
 * small copy of the picture, and updateImage renders a thumbnail by setting a preset's parameters
 * on that copy. A click selects a tile and emits presetSelected; updateTools compares the
 * selection with the edited preset to set the modified flag and the buttons. Update and Restore
 * change the panel's clone, then the catalogue's object and the preset's file, and then emit
 * presetModified. The selected and hovered tiles are recognised by pointer, not by name.
 */
#include "Panels/PresetsPanel.h"

#include "HDR-Engine/HDRImage.h"
#include "Imaging/IccProfile.h"
#include "Panels/PanelIcons.h"
#include "Panels/PanelSettings.h"
#include "Presets/Presets.h"
#include "Widgets/IccPalette.h"
#include "Widgets/MessageBox.h"
#include "Widgets/ShortcutClick.h"
#include "Widgets/TextDialog.h"

#include "ui_PresetsPanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

PresetsPanel::PresetsPanel(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::PresetsPanel)
{
    // setupUi also connects the on_object_signal slots by name, so renaming a widget in the form
    // or a slot here cuts the link without a compile error.
    ui->setupUi(this);
    drawArea = ui->drawArea;
    scrollBar = ui->scrollBar;
    newButton = ui->newButton;
    saveButton = ui->saveButton;
    restoreButton = ui->restoreButton;
    deleteButton = ui->deleteButton;
    homeButton = ui->homeButton;
    userButton = ui->userButton;
    imageButton = ui->imageButton;
    newButton->setToolTip(newButton->toolTip() + " [Ctrl+P]");
    clickOnShortcutAtOnce(newButton);
    setUpToolButton(newButton, panelIcon(":/MainWindow/Resources/Add_16.png"));
    setUpToolButton(saveButton, panelIcon(":/MainWindow/Resources/Save_16.png"));
    setUpToolButton(restoreButton, panelIcon(":/MainWindow/Resources/Refresh_16.png"));
    setUpToolButton(deleteButton, removeIcon(":/MainWindow/Resources/Delete_16.png"));
    setUpToolButton(homeButton, panelIcon(":/MainWindow/Resources/Home_16.png"));
    setUpToolButton(userButton, panelIcon(":/MainWindow/Resources/User_16.png"));
    setUpToolButton(imageButton, panelIcon(":/MainWindow/Resources/Image_16.png"));
    for (QToolButton* button : { ui->separatorButton1, ui->separatorButton2, ui->separatorButton3 })
        setUpSeparatorButton(button);
    scrollBar->hide();

    // The panel's own leaveEvent does not come when the pointer only moves from the draw area to a
    // button, so the draw area's Leave is watched too.
    drawArea->installEventFilter(this);
    userIcon = panelIcon(":/MainWindow/Resources/User_10.png");
    modifiedIcon = panelIcon(":/MainWindow/Resources/Save_10.png");
    {
        // The slots are connected by now; the stored states are not user toggles.
        const QSignalBlocker imageBlocker(imageButton);
        const QSignalBlocker homeBlocker(homeButton);
        const QSignalBlocker userBlocker(userButton);
        imageButton->setChecked(PanelSettings::PresetGroups::imageButton.value());
        homeButton->setChecked(PanelSettings::PresetGroups::homeButton.value());
        userButton->setChecked(PanelSettings::PresetGroups::userButton.value());
        // A settings file with both filters off still shows one kind.
        if (!homeButton->isChecked() && !userButton->isChecked())
            homeButton->setChecked(true);
    }
    updatePresets();
}

PresetsPanel::~PresetsPanel()
{
    // The buttons are child widgets, deleted by ~QWidget after this body, so their states can
    // still be read here.
    PanelSettings::PresetGroups::imageButton.setValue(imageButton->isChecked());
    PanelSettings::PresetGroups::homeButton.setValue(homeButton->isChecked());
    PanelSettings::PresetGroups::userButton.setValue(userButton->isChecked());
}

void PresetsPanel::updatePresets()
{
    // The clones are new objects. A selection made before this call matches no tile by pointer
    // until setPreset looks it up again by name.
    presets.clear();
    for (PresetPtr const& preset : Presets::all())
        presets.emplace(preset->clone(), std::shared_ptr<QImage>());
    updateTools();
    if (image)
        updateImages();
    update();
}

void PresetsPanel::setImage(std::shared_ptr<HDRImage> const& source)
{
    if (!source || source->width() <= 0 || source->height() <= 0) {
        clearImage();
        return;
    }
    const QRect r = drawArea->geometry();
    // Thumbnails are rendered in device pixels: at ratio 2 the height limit of 149 becomes 298,
    // and paintEvent divides by the ratio again.
    const float ratio = float(devicePixelRatio());
    // A narrow dock leaves little or no room: the copy keeps at least one pixel each way.
    const int available = std::max(1, r.width() - 13 - (scrollBar->isHidden() ? 15 : 0));
    const int w = source->width(), h = source->height();
    // The tighter limit wins. At ratio 1, a 6000 x 4000 picture with 245 pixels available gets
    // min(0.0408, 0.03725), so about 223 x 149.
    float scale = std::min(ratio * float(available) / float(w), ratio * 149.0f / float(h));
    // Very long pictures need the lower bound: 10000 x 20 with 245 pixels available would get
    // 0.0245, less than half a pixel high. 1.001 / 20 gives about 500 x 1 instead, and paintEvent
    // clips the extra width.
    scale = std::max(scale, 1.001f / float(std::min(w, h)));
    // updateImage overwrites the parameters of this copy, so the source must not be used in its
    // place.
    image = source->cloneHDR(scale, false);
    updateImages();
    // The tile height comes from the new image's height, so the scroll range is worked out only
    // after the image is in place.
    updateScrollBar();
    update();
}

void PresetsPanel::clearImage()
{
    image.reset();
    for (auto& entry : presets)
        entry.second.reset();
    // Without an image tileHeight falls back to a fixed height, which changes the length of the
    // column.
    updateScrollBar();
    update();
}

void PresetsPanel::setPreset(PresetPtr const& preset)
{
    // The given preset is usually not the panel's own clone, so the match is by name and the
    // tile's pointer is kept. No signal is emitted, so setting the selection from outside does not
    // come back as a click.
    PresetPtr found;
    if (preset)
        for (PresetPtr const& shown : shownPresets())
            if (shown->name.toLower() == preset->name.toLower())
                found = shown;
    if (found != selectedPreset) {
        selectedPreset = found;
        update();
    }
    updateTools();
}

void PresetsPanel::setEditedPreset(PresetPtr const& preset)
{
    // Keeps the pointer rather than a clone, so later edits to the object are seen by the next
    // updateTools.
    editedPreset = preset;
}

// Takes the pointer as it is, without a lookup. Pass one of the panel's own presets, for example
// from findPreset, or no tile is highlighted.
void PresetsPanel::selectPreset(PresetPtr const& preset)
{
    if (preset != selectedPreset) {
        selectedPreset = preset;
        update();
    }
    updateTools();
}

void PresetsPanel::updateTools()
{
    const bool wasModified = modified;
    // Masks are left out of the comparison because Update does not store them: an edit that
    // differs only in its masks leaves the tile unmodified and the save button disabled.
    modified = selectedPreset && editedPreset && !selectedPreset->equalsWithoutMasks(*editedPreset);
    if (modified != wasModified)
        update();
    saveButton->setEnabled(modified);
    // The two buttons exclude each other: user presets can be deleted, while predefined ones can
    // only be restored, and only once an Update has marked them modified.
    deleteButton->setEnabled(selectedPreset && !selectedPreset->predefined);
    restoreButton->setEnabled(selectedPreset && selectedPreset->predefined && selectedPreset->modified);
}

void PresetsPanel::updateImages()
{
    for (auto& entry : presets)
        updateImage(entry.first, entry.second);
}

// Leaves the thumbnail untouched when there is no image or preset. Otherwise it puts a new QImage
// in its place instead of drawing into the old one.
void PresetsPanel::updateImage(PresetPtr const& preset, std::shared_ptr<QImage>& thumbnail)
{
    if (!image || !preset)
        return;
    image->setParameters(Parameters(*preset));
    auto picture = std::make_shared<QImage>(image->width(), image->height(), QImage::Format_RGB32);
    QImage* target = picture.get();
    // The monitor LUT is baked into the pixels, so a different LUT shows only after updateImages
    // has rendered the thumbnails again.
    image->copyToRGB32([target](int y) { return target->scanLine(y); }, iccImageLut());
    thumbnail = picture;
}

int PresetsPanel::tileHeight() const
{
    if (!imageButton->isChecked())
        return 18;
    if (!image)
        return 138;
    // The 24 extra pixels are the 5 above and 19 below the picture that imageAreaGeometry takes
    // off again: an image 149 high gives a tile of 173 and a picture area of 149. Change both
    // together.
    return image->height() / std::max(1, devicePixelRatio()) + 24;
}

// Tiles are stacked with a gap of 2 pixels, in the panel's coordinates. With names only, tile 3
// starts 2 + 3 * 20 = 62 pixels below the top of the draw area and ends at 79. Unscrolled
// positions serve to measure the column, scrolled ones to paint and hit test.
QRect PresetsPanel::presetGeometry(int index, bool scrolled) const
{
    const QRect r = drawArea->geometry();
    const int v = scrollBar->isHidden() ? 0 : 1;
    const int h = tileHeight();
    const int top = r.top() + 2 + index * (h + 2) - (scrolled ? scrollBar->value() : 0);
    return QRect(QPoint(r.left() + 2, top), QPoint(r.right() - 2 + v, top + h - 1));
}

// The clip for painting: as wide as the tiles but as high as the draw area, so a tile scrolled
// halfway out does not paint over the widgets around it.
QRect PresetsPanel::presetsArea() const
{
    const QRect r = drawArea->geometry();
    const int v = scrollBar->isHidden() ? 0 : 1;
    return QRect(QPoint(r.left() + 2, r.top()), QPoint(r.right() - 2 + v, r.bottom()));
}

QSize PresetsPanel::presetSize() const
{
    const QRect r = drawArea->geometry();
    const int v = scrollBar->isHidden() ? 0 : 1;
    // The same width as presetGeometry gives: from left + 2 to right - 2 with both ends included,
    // hence - 3. Keep the two in step.
    return QSize(r.right() - r.left() - 3 + v, tileHeight());
}

QRect PresetsPanel::imageAreaGeometry(int index) const
{
    const QRect tile = presetGeometry(index, true);
    return QRect(QPoint(tile.left() + 5, tile.top() + 5), QPoint(tile.right() - 5, tile.bottom() - 19));
}

QRect PresetsPanel::labelGeometry(int index) const
{
    const QRect tile = presetGeometry(index, true);
    // Starts on the row right below the picture area. In an 18 pixel tile without a picture it
    // begins one row above the tile.
    return QRect(QPoint(tile.left(), tile.bottom() - 18), QPoint(tile.right(), tile.bottom() - 1));
}

PresetPtr PresetsPanel::findPreset(QPoint const& position) const
{
    const std::vector<PresetPtr> shown = shownPresets();
    // The tile is extended by the 2 pixel gap below it, so the hover does not flicker off while
    // the pointer crosses from one tile to the next.
    for (int i = 0; i < int(shown.size()); ++i)
        if (presetGeometry(i, true).adjusted(0, 0, 0, 2).contains(position))
            return shown[size_t(i)];
    return PresetPtr();
}

// The position in this list is the index that the geometry methods expect. An index into the
// unfiltered map would point at the wrong tile while a filter is off.
std::vector<PresetPtr> PresetsPanel::shownPresets() const
{
    std::vector<PresetPtr> shown;
    for (auto const& entry : presets) {
        if (entry.first->predefined ? !homeButton->isChecked() : !userButton->isChecked())
            continue;
        shown.push_back(entry.first);
    }
    return shown;
}

void PresetsPanel::updateScrollBar()
{
    // The catalogue's factory set also holds copies of added user presets, so the
    // predefined tiles are counted here.
    int n = int(presets.size());
    const int predefined
        = int(std::count_if(presets.begin(), presets.end(), [](auto const& entry) { return entry.first->predefined; }));
    // With 40 presets, 30 of them predefined, turning the user filter off leaves 30 and turning
    // the home filter off leaves 10, the same numbers as shownPresets returns.
    if (!userButton->isChecked())
        n = predefined;
    if (!homeButton->isChecked())
        n -= predefined;
    if (n <= 0) {
        hideScrollBar();
        return;
    }
    // Both values include the draw area's top, which cancels out in the maximum. For 30 name tiles
    // in an area from 30 to 429, the last tile ends at 629, so end is 632, available 430 and the
    // maximum 202. Fully scrolled, the last tile ends at 427, which leaves the 2 pixel margin.
    const int end = presetGeometry(n - 1, false).bottom() + 3;
    const int available = drawArea->geometry().bottom() + 1;
    if (end <= available) {
        hideScrollBar();
        return;
    }
    // Read before setMaximum, which may clamp the value. The relative position is kept when the
    // column changes length: 101 of 202 becomes 151 of 302.
    const double f = scrollBar->maximum() > 0 ? double(scrollBar->value()) / scrollBar->maximum() : 0.0;
    scrollBar->setSingleStep(end / 50);
    scrollBar->setPageStep(available);
    scrollBar->setMaximum(end - available);
    scrollBar->setValue(int(std::lround(scrollBar->maximum() * f)));
    showScrollBar();
}

void PresetsPanel::showScrollBar()
{
    scrollBar->show();
}

void PresetsPanel::hideScrollBar()
{
    scrollBar->hide();
    // presetGeometry subtracts the value even while the bar is hidden, so a leftover value would
    // shift the tiles out of view.
    scrollBar->setValue(0);
}

QString PresetsPanel::refusedName(QString const& name) const
{
    // Compared with the whole map, not just the shown tiles, so a name hidden by a filter is
    // refused as well.
    const QString lower = name.toLower();
    for (auto const& entry : presets)
        if (entry.first->name.toLower() == lower)
            return tr("This name already exists.");
    // The name becomes a file name in the preset folder, and the batch names its
    // current-settings outputs "[current]".
    bool control = false;
    for (QChar c : name)
        control = control || c.category() == QChar::Other_Control;
    // The English wording is refused beside the translated one, so it stays reserved in whichever
    // language the program runs.
    if (name.trimmed().isEmpty() || name.startsWith('.') || name.contains('/') || name.contains('\\') || control
        || lower == "[current]" || lower == tr("Current settings").toLower() || lower == "current settings")
        return tr("This name cannot be used.");
    return QString();
}

QWidget* PresetsPanel::dialogParent()
{
    QWidget* p = parentWidget() ? parentWidget()->parentWidget() : nullptr;
    return p ? p : window();
}

PresetPtr PresetsPanel::catalogueCopy(PresetPtr const& preset) const
{
    // Goes by name because the panel's pointers refer to its own clones. storeSelected writes
    // through the result, so null has to be checked first.
    return preset ? Presets::preset(preset->name) : PresetPtr();
}

void PresetsPanel::on_newButton_clicked()
{
    if (!editedPreset)
        return;
    TextDialog dialog(dialogParent(), tr("Create preset"), QString());
    QString name;
    // The same dialog is shown again after a refusal, until a name passes or the user cancels.
    for (;;) {
        if (dialog.showModal() != 1)
            return;
        name = dialog.text();
        const QString refusal = refusedName(name);
        if (refusal.isEmpty())
            break;
        MessageBox::error(dialogParent(), tr("Create preset"), refusal, Close);
    }
    PresetPtr preset = editedPreset->clone();
    preset->predefined = false;
    preset->modified = false;
    preset->name = name;
    selectedPreset = preset;
    PresetPtr stored = preset;
    if (Presets::add(stored)) {
        // The catalogue holds the added object; the panel keeps a copy of its own.
        PresetPtr copy = preset->clone();
        selectedPreset = copy;
        std::shared_ptr<QImage> thumbnail;
        updateImage(copy, thumbnail);
        presets[copy] = thumbnail;
        // Comes after the insertion, because the new tile counts towards the column's length.
        updateScrollBar();
        update();
        emit presetModified(copy);
        // Runs after the signal, so changes that directly connected receivers make to the edited
        // preset are already taken into account.
        updateTools();
    } else {
        MessageBox::error(dialogParent(), tr("Create preset"), tr("Error occurred while saving the preset."), Close);
        updateTools();
    }
}

void PresetsPanel::on_saveButton_clicked()
{
    if (!selectedPreset || !editedPreset)
        return;
    // The assignment overwrites the whole preset in place, so its identity is saved first. The
    // name must be back before storeSelected searches the map, because the object is also the
    // map's key.
    const Preset kept = *selectedPreset;
    *selectedPreset = *editedPreset;
    selectedPreset->masks.clear();
    selectedPreset->name = kept.name;
    selectedPreset->predefined = kept.predefined;
    selectedPreset->modified = kept.modified;
    // Marks a predefined preset as differing from its factory values, which enables the restore
    // button and shows the modified icon. A user preset keeps its flag.
    if (selectedPreset->predefined)
        selectedPreset->modified = true;
    storeSelected(*selectedPreset, tr("Save preset"));
}

void PresetsPanel::on_restoreButton_clicked()
{
    if (!selectedPreset)
        return;
    // The factory set is searched by name in any case. Without a match nothing changes.
    PresetPtr factory;
    for (PresetPtr const& p : Presets::factorAll())
        if (p->name.toLower() == selectedPreset->name.toLower())
            factory = p;
    if (!factory)
        return;
    *selectedPreset = *factory->clone();
    // The catalogue gets the values of a second clone, so neither assignment takes its values from
    // the factory object directly.
    storeSelected(*factory->clone(), tr("Restore preset"));
}

// After the selected preset changed in place: its picture, the catalogue's object (given
// catalogueValue), its file (an error titled title) and the signal.
void PresetsPanel::storeSelected(Preset const& catalogueValue, QString const& title)
{
    // The selection may have no tile; then there is no thumbnail to render, but the catalogue and
    // the file are still brought up to date.
    auto it = presets.find(selectedPreset);
    if (it != presets.end())
        updateImage(it->first, it->second);
    update();
    // A batch run or a handed-over command line takes the catalogue's object.
    if (PresetPtr catalogue = catalogueCopy(selectedPreset))
        *catalogue = catalogueValue;
    // A failed save is only reported. The new values stay in memory and the signal still goes out.
    if (!selectedPreset->save())
        MessageBox::error(dialogParent(), title, tr("Error occurred while saving the preset."), Close);
    emit presetModified(selectedPreset);
    updateTools();
}

void PresetsPanel::on_deleteButton_clicked()
{
    if (!selectedPreset || selectedPreset->predefined)
        return;
    // The preset's file is the user's work: ask first.
    if (MessageBox::question(dialogParent(), tr("Remove preset"),
            tr("Do you want to remove the preset \"%1\"?").arg(selectedPreset->displayName()), YesNo)
        != 2)
        return;
    // Keeps the object alive after the map entry is erased and the selection is reset.
    PresetPtr removed = selectedPreset;
    presets.erase(removed);
    updateScrollBar();
    update();
    if (!Presets::remove(removed))
        MessageBox::error(dialogParent(), tr("Remove preset"), tr("Error occurred while removing the preset."), Close);
    selectedPreset.reset();
    updateTools();
}

// Shared by both filter buttons. Turning a filter off parks a selected preset of that kind in
// hidden, and turning it on selects that preset again, so a filter can be flipped without losing
// the selection.
void PresetsPanel::filterToggled(
    QToolButton* button, QToolButton* other, bool checked, bool predefinedKind, PresetPtr& hidden)
{
    if (!checked && !other->isChecked()) {
        // One filter must stay on. setChecked emits toggled again, so this function is re-entered
        // with checked true and does the refresh there.
        button->setChecked(true);
        return;
    }
    if (!checked && selectedPreset && selectedPreset->predefined == predefinedKind) {
        hidden = selectedPreset;
        selectedPreset.reset();
        update();
        updateTools();
        updateScrollBar();
        return;
    }
    if (checked && hidden) {
        if (hidden != selectedPreset)
            selectedPreset = hidden;
        hidden.reset();
        updateTools();
    }
    updateScrollBar();
    update();
}

void PresetsPanel::on_homeButton_toggled(bool checked)
{
    filterToggled(homeButton, userButton, checked, true, hiddenPredefinedPreset);
}

void PresetsPanel::on_userButton_toggled(bool checked)
{
    filterToggled(userButton, homeButton, checked, false, hiddenUserPreset);
}

void PresetsPanel::on_imageButton_toggled(bool)
{
    // Tiles switch between 18 pixels and the thumbnail height, so the range is recomputed before
    // the repaint; the relative scroll position survives.
    updateScrollBar();
    update();
}

void PresetsPanel::on_scrollBar_valueChanged(int)
{
    update();
}

bool PresetsPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == drawArea && event->type() == QEvent::Leave) {
        focusedPreset.reset();
        update();
        // A null preset tells receivers that the hover has ended. Leaving the draw area and the
        // panel in one move can send it twice.
        emit presetFocused(PresetPtr());
    }
    return QWidget::eventFilter(watched, event);
}

void PresetsPanel::leaveEvent(QEvent* event)
{
    focusedPreset.reset();
    update();
    emit presetFocused(PresetPtr());
    QWidget::leaveEvent(event);
}

void PresetsPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
}

void PresetsPanel::wheelEvent(QWheelEvent* event)
{
    QWidget::wheelEvent(event);
    if (scrollBar->isHidden())
        return;
    const int delta = event->angleDelta().y();
    // At an end the scroll bar would not accept the event, and Qt would pass it up to this panel,
    // which would forward it once more. Returning here breaks that loop.
    if ((delta > 0 && scrollBar->value() == 0) || (delta < 0 && scrollBar->value() == scrollBar->maximum()))
        return;
    QWheelEvent copy(*event);
    QCoreApplication::sendEvent(scrollBar, &copy);
}

void PresetsPanel::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    PresetPtr preset = findPreset(event->pos());
    if (!preset)
        return;
    // While the button is down paintEvent drops the hover colour, so the clicked tile shows as
    // selected under the pointer.
    pressed = true;
    selectedPreset = preset;
    // A click is a new choice, so a selection parked by a filter must not replace it when that
    // filter is turned on again.
    hiddenPredefinedPreset.reset();
    hiddenUserPreset.reset();
    update();
    emit presetSelected(preset);
}

void PresetsPanel::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && pressed) {
        pressed = false;
        update();
    }
}

void PresetsPanel::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    // While a button is held Qt keeps sending moves from outside the panel; those must not change
    // the hover.
    if (!rect().contains(event->pos()))
        return;
    PresetPtr preset = findPreset(event->pos());
    if (preset != focusedPreset) {
        focusedPreset = preset;
        // Paints at once, so the highlight is visible before the signal's receivers run, which may
        // take time.
        repaint();
        emit presetFocused(preset);
    }
}

void PresetsPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only the scroll range follows the new size. The thumbnails keep the scale from setImage and
    // are centred and clipped when painted.
    updateScrollBar();
}

void PresetsPanel::paintEvent(QPaintEvent*)
{
    IccPalette const& palette = IccPalette::instance();
    QPainter painter(this);
    const QRect r = drawArea->geometry();
    painter.fillRect(r, palette.display(IccPalette::darkWindowBorder));
    const bool thumbnails = imageButton->isChecked();
    const std::vector<PresetPtr> shown = shownPresets();
    const qreal ratio = devicePixelRatioF();
    for (int i = 0; i < int(shown.size()); ++i) {
        const QRect tile = presetGeometry(i, true);
        if (tile.bottom() < r.top() || tile.top() > r.bottom())
            continue;
        PresetPtr const& preset = shown[size_t(i)];
        painter.setClipRect(presetsArea());
        painter.setPen(palette.display(IccPalette::darkWindowBorder));
        QColor background = palette.display(IccPalette::window);
        if (preset == focusedPreset && !pressed)
            background = palette.display(IccPalette::hoverWindow);
        else if (preset == selectedPreset)
            background = palette.display(IccPalette::selectedWindow);
        painter.fillRect(tile, background);
        // A half-transparent layer of the window colour fades the selection while the edited
        // preset differs from it. The hovered tile is left out.
        if (preset == selectedPreset && preset != focusedPreset && modified) {
            QColor dim = palette.display(IccPalette::window);
            dim.setAlpha(128);
            painter.fillRect(tile, dim);
        }
        painter.setPen(palette.display(focusedPreset ? IccPalette::selectedText : IccPalette::text));
        const QRect label = labelGeometry(i);
        const QString name = preset->displayName();
        // User presets carry the user icon, predefined ones the modified icon once they are
        // changed, and an unchanged predefined preset has no marker.
        QIcon const* marker = !preset->predefined ? &userIcon : (preset->modified ? &modifiedIcon : nullptr);
        if (thumbnails) {
            painter.drawText(label, Qt::AlignCenter, name);
            if (marker) {
                const int textWidth = painter.fontMetrics().horizontalAdvance(name);
                const int textLeft = label.left() + (label.width() - textWidth) / 2;
                // The marker is 10 pixels wide and starts 12 before the text. With a label 200
                // wide and a name 80 wide, the text starts at 60 and the marker at 48, leaving a
                // gap of 2.
                painter.drawPixmap(textLeft - 12, label.top() + 5, marker->pixmap(10, 10));
            }
            const QRect area = imageAreaGeometry(i);
            painter.fillRect(area, palette.display(IccPalette::windowBorder));
            painter.setPen(palette.display(IccPalette::darkWindowBorder));
            painter.drawRect(area.adjusted(-1, -1, 0, 0));
            auto it = presets.find(preset);
            if (it != presets.end() && it->second) {
                QImage const& picture = *it->second;
                const int w = int(std::lround(picture.width() / ratio));
                const int h = int(std::lround(picture.height() / ratio));
                const int left = (area.left() + area.right()) / 2 - (w - 1) / 2;
                const int top = (area.top() + area.bottom()) / 2 - (h - 1) / 2;
                // A picture wider than its area is cut at the sides, and one scrolled partly out
                // is cut at the edge of the draw area.
                painter.setClipRect(area.intersected(presetsArea()));
                painter.drawImage(QRect(left, top, w, h), picture);
            }
        } else {
            if (marker)
                painter.drawPixmap(tile.left() + 3, label.top() + 5, marker->pixmap(10, 10));
            // The indent of 18 applies with or without a marker, so the names line up in one
            // column.
            painter.drawText(label.adjusted(18, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, name);
        }
        painter.setClipping(false);
    }
}
