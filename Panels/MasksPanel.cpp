/*
 * Keeps three views of the masks in step: list row r, entry r - 1 of preset->masks, and the slot
 * that names the mask inside the image. User actions reach the on_... slots that setupUi connects
 * by name; they change rows and preset together and then emit signals, which the callbacks handed
 * out by tools() also listen to. Edits made inside a row arrive through connectRow and are written
 * to that row's MaskPreset. Hovering is a second path: eventFilter follows the pointer over the
 * rows and temporarily selects the hovered mask, then falls back to the current one. currentSlot
 * remembers the last slot reported, so a change of row can name the one it replaces.
 */
#include "Panels/MasksPanel.h"

#include "Editor/Slider.h"
#include "HDR-Engine/HDRImage.h"
#include "Panels/BrushMenu.h"
#include "Panels/MaskPanel.h"
#include "Panels/OpacitySlider.h"
#include "Panels/PanelIcons.h"
#include "Panels/PanelSettings.h"
#include "Widgets/IccPalette.h"
#include "Widgets/ShortcutClick.h"
#include "Widgets/Style.h"

#include "ui_MasksPanel.h"

#include <QAbstractSpinBox>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <functional>

namespace {

// Parallel to sensitivityActions, from very low to very high; each step doubles the one before.
// Reordering either array changes what a menu entry means.
const float sensitivities[5] = { 0.1875f, 0.375f, 0.75f, 1.5f, 3.0f };

// Key hint after the tool tip, tinted icon, the look of the panel's tool buttons; the key
// clicks at once.
void finishButton(QToolButton* button, QIcon const& icon)
{
    // Reads the tool tip and shortcut the form has already set, so it has to run after setupUi,
    // and once per button or the hint is appended twice.
    button->setToolTip(button->toolTip() + " [" + button->shortcut().toString() + "]");
    setUpToolButton(button, icon);
    clickOnShortcutAtOnce(button);
}

// Keys typed into a text field, spin box or editable combo box are the field's own.
bool textInputFocused()
{
    // Null when no widget of this application has the keyboard focus; nothing is being typed here
    // then.
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return false;
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus) || qobject_cast<QTextEdit*>(focus)
        || qobject_cast<QPlainTextEdit*>(focus))
        return true;
    // A combo box that is not editable does not count, so the tool shortcuts still act while it
    // has the focus.
    auto* combo = qobject_cast<QComboBox*>(focus);
    return combo && combo->isEditable();
}

} // namespace

// The form comes first, since everything below uses the widget pointers it fills in. The base row
// is then created as row 0 with slot 0 and stays for the panel's lifetime, which is why mask rows
// are counted from 1 elsewhere.
MasksPanel::MasksPanel(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::MasksPanel)
{
    buildForm();

    auto* item = new QListWidgetItem;
    item->setSizeHint(QSize(0, 20));
    masksList->addItem(item);
    auto* base = new MaskPanel(tr("Base image"), item, 0, QImage(), true);
    connectRow(base);
    masksList->setItemWidget(item, base);
    masksList->setCurrentRow(0);
    // Queued: a drag across the rows selects the row under the pointer before it makes that
    // row current, and the highlight is judged once both have moved.
    connect(
        masksList, &QListWidget::itemSelectionChanged, this, &MasksPanel::keepCurrentHighlighted, Qt::QueuedConnection);
    masksList->installEventFilter(this);

    // If this flips the button, on_masksVisible_toggled stores the same value back; code outside
    // the panel cannot be connected yet, so no listener is disturbed.
    masksVisible->setChecked(PanelSettings::MaskOverlay::maskVisible.value());
    const int color = PanelSettings::MaskOverlay::maskColor.value();
    // setChecked on an action raises toggled, not triggered, so restoring the colour does not run
    // the handlers that also switch the overlay on. Any other stored value leaves maskColor at its
    // default of 1.
    if (color == 1 || color == 2) {
        maskColor = color;
        (color == 1 ? actionGreenColor : actionRedColor)->setChecked(true);
    } else {
        actionGreenColor->setChecked(false);
        actionRedColor->setChecked(false);
    }
    updateTools();
}

MasksPanel::~MasksPanel()
{
    // hoverRow may have put the panel on the application's event filters. Removing a filter that
    // is not installed does nothing, so no test is needed.
    qApp->removeEventFilter(this);
    // Closing the panel ends a name edit still open; that row must not report to a panel
    // being destroyed.
    for (MaskPanel* row : findChildren<MaskPanel*>())
        row->disconnect(this);
}

// setupUi has to come first: it creates the widgets and connects the on_... slots, so any later
// setChecked here already runs its handler. The shorter pointers are filled before finishButton
// uses them.
void MasksPanel::buildForm()
{
    ui->setupUi(this);
    masksList = ui->masksList;
    toolRow = ui->widget2;
    newButton = ui->newButton;
    duplicateButton = ui->duplicateButton;
    invertButton = ui->invertButton;
    clearButton = ui->clearButton;
    removeButton = ui->removeButton;
    masksVisible = ui->masksVisible;
    actionGreenColor = ui->actionGreenColor;
    actionRedColor = ui->actionRedColor;

    finishButton(newButton, panelIcon(":/MainWindow/Resources/Add_16.png"));
    finishButton(duplicateButton, panelIcon(":/MainWindow/Resources/Copy_16.png"));
    finishButton(invertButton, panelIcon(":/MainWindow/Resources/Invert_16.png"));
    finishButton(clearButton, panelIcon(":/MainWindow/Resources/Refresh_16.png"));
    finishButton(removeButton, removeIcon(":/MainWindow/Resources/Delete_16.png"));
    finishButton(masksVisible, panelIcon(":/MainWindow/Resources/Mask_16.png"));
    setUpSeparatorButton(ui->separatorButton);
    setUpSeparatorButton(ui->separatorButton_2);
    // An action group is exclusive by default, so choosing one colour unchecks the other.
    auto* colors = new QActionGroup(this);
    colors->addAction(actionGreenColor);
    colors->addAction(actionRedColor);
    auto* colorMenu = new QMenu(this);
    colorMenu->addAction(actionGreenColor);
    colorMenu->addAction(actionRedColor);
    masksVisible->setMenu(colorMenu);
    // The button's face toggles the overlay while its arrow opens the colour menu.
    masksVisible->setPopupMode(QToolButton::MenuButtonPopup);
    buildToolRow();
}

// Fills the second row: four exclusive tools, the opacity popup, the auto mask button with its
// sensitivity menu, and the keyboard shortcuts. The popups hold live widgets through
// QWidgetAction, so brushMenu and opacitySlider exist, and can be changed by shortcut, while their
// menus are closed.
void MasksPanel::buildToolRow()
{
    brushButton = ui->brushButton;
    fillButton = ui->fillButton;
    linearGradientButton = ui->linearGradientButton;
    radialGradientButton = ui->radialGradientButton;
    opacityButton = ui->opacityButton;
    autoButton = ui->autoButton;
    finishButton(brushButton, panelIcon(":/MainWindow/Resources/Brush_16.png"));
    finishButton(fillButton, panelIcon(":/MainWindow/Resources/Fill_16.png"));
    finishButton(linearGradientButton, panelIcon(":/MainWindow/Resources/LinearGradient_16.png"));
    finishButton(radialGradientButton, panelIcon(":/MainWindow/Resources/RadialGradient_16.png"));
    setUpSeparatorButton(ui->separatorButton_22);
    finishButton(autoButton, panelIcon(":/MainWindow/Resources/AutoMask_16.png"));

    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (QToolButton* b : { brushButton, fillButton, linearGradientButton, radialGradientButton }) {
        b->setCheckable(true);
        group->addButton(b);
    }
    // Has to follow setCheckable, because a button that is not checkable ignores setChecked. One
    // tool is thus chosen from the start.
    brushButton->setChecked(true);

    // Created without a parent: setDefaultWidget hands ownership to the action, which belongs to
    // this panel.
    brushMenu = new BrushMenu;
    auto* brushPopup = new QMenu(this);
    auto* brushAction = new QWidgetAction(this);
    brushAction->setDefaultWidget(brushMenu);
    brushPopup->addAction(brushAction);
    brushButton->setMenu(brushPopup);
    brushButton->setPopupMode(QToolButton::MenuButtonPopup);
    connect(brushMenu, &BrushMenu::parametersChanged, this, &MasksPanel::brushMenuChanged);

    // Written by hand because the digits are separate shortcuts made below, not the button's own
    // shortcut that finishButton would show.
    opacityButton->setToolTip(opacityButton->toolTip() + " [1]-[0]");
    auto* opacityPopup = new QMenu(this);
    auto* opacityAction = new QWidgetAction(this);
    opacitySlider = makeOpacitySlider(nullptr);
    // The filter lets eventFilter hide the overlay while the popup is open and close the popup
    // when the mouse button is released.
    opacitySlider->installEventFilter(this);
    connect(opacitySlider, &QSlider::valueChanged, this, &MasksPanel::opacityValueChanged);
    opacityAction->setDefaultWidget(opacitySlider);
    opacityPopup->addAction(opacityAction);
    opacityButton->setMenu(opacityPopup);

    auto* sensitivityMenu = new QMenu(this);
    auto* sensitivityGroup = new QActionGroup(this);
    QAction* const actions[5] = { ui->actionVeryLowSensitivity, ui->actionLowSensitivity, ui->actionMediumSensitivity,
        ui->actionHighSensitivity, ui->actionVeryHighSensitivity };
    // The group keeps one sensitivity checked at a time; autoMaskSensitivity later finds the
    // checked index in sensitivityActions and reads the value at the same index.
    for (int i = 0; i < 5; ++i) {
        sensitivityGroup->addAction(actions[i]);
        sensitivityMenu->addAction(actions[i]);
        sensitivityActions[i] = actions[i];
    }
    autoButton->setMenu(sensitivityMenu);
    autoButton->setPopupMode(QToolButton::MenuButtonPopup);

    // Window shortcuts that act only with the brush and while no text field has the keys:
    // digits set the tools opacity, brackets the brush size, Ctrl+brackets its hardness.
    auto shortcut = [this](QString const& key, std::function<void()> effect) {
        auto* s = new QShortcut(QKeySequence(key), this);
        s->setContext(Qt::WindowShortcut);
        // effect is captured by value since the connection outlives this function. The conditions
        // are tested at each key press, so they follow the tool and focus of that moment.
        connect(s, &QShortcut::activated, this, [this, effect] {
            if (isEnabled() && brushButton->isChecked() && !textInputFocused())
                effect();
        });
    };
    // Digit 3 sets 30 and digit 0 sets 100, so 0 percent has no key. Going through the slider also
    // updates the button's caption and emits toolsOpacityChanged.
    for (int digit = 0; digit <= 9; ++digit)
        shortcut(QString::number(digit), [this, digit] { opacitySlider->setValue(digit == 0 ? 100 : 10 * digit); });
    shortcut("[", [this] { brushMenu->decreaseSize(); });
    shortcut("]", [this] { brushMenu->increaseSize(); });
    shortcut("Ctrl+[", [this] { brushMenu->decreaseHardness(); });
    shortcut("Ctrl+]", [this] { brushMenu->increaseHardness(); });
}

// Needed for each row, the base row included: without the event filter a row takes no part in
// hovering. Edits from the base row are harmless, as rowPreset finds no mask for row 0.
void MasksPanel::connectRow(MaskPanel* row)
{
    row->installEventFilter(this);
    connect(row, &MaskPanel::nameChanged, this, &MasksPanel::rowNameChanged);
    connect(row, &MaskPanel::maskEnabledChanged, this, &MasksPanel::rowEnabledChanged);
    connect(row, &MaskPanel::maskOpacityChanged, this, &MasksPanel::rowOpacityChanged);
    connect(row, &MaskPanel::masksVisibleChanged, this, &MasksPanel::rowOverlayAllowed);
}

void MasksPanel::rowNameChanged(MaskPanel* row, QString const& name)
{
    // Null for the base row and for a row no longer in the list. The pointer is shared with the
    // preset, so writing through it changes the preset itself.
    if (MaskPresetPtr mask = rowPreset(row)) {
        mask->name = name;
        emit parametersChanged();
    }
}

void MasksPanel::rowEnabledChanged(MaskPanel* row, bool enabled)
{
    if (MaskPresetPtr mask = rowPreset(row)) {
        mask->enabled = enabled;
        emit parametersChanged();
    }
}

void MasksPanel::rowOpacityChanged(MaskPanel* row, int opacity, bool final)
{
    MaskPresetPtr mask = rowPreset(row);
    if (!mask)
        return;
    mask->opacity = opacity;
    emit parametersChanged();
    // A drag reports many values with final false and these only change the mask; the release adds
    // a single history entry, such as "Mask opacity: 40%".
    if (final && historyTools.addMaskItem)
        historyTools.addMaskItem(row->slot, tr("Mask opacity") + QString(": %1%").arg(opacity), nullptr, true, false);
}

// The suppression is reported first, so that a listener redrawing on visibleMaskChanged already
// knows whether the overlay is hidden.
void MasksPanel::rowOverlayAllowed(bool visible)
{
    emit maskOverlayHidden(!visible);
    emit visibleMaskChanged();
}

// The first image only refreshes which commands are enabled; a replacement redraws the thumbnails,
// with new buffers if its size differs.
void MasksPanel::setImage(std::shared_ptr<HDRImage> const& image_)
{
    std::shared_ptr<HDRImage> previous = image;
    image = image_;
    if (!previous) {
        updateTools();
        return;
    }
    // A null new image counts as a size change, which keeps the comparison from dereferencing it;
    // renderThumbnail then returns at once.
    const bool sizeChanged = !image || image->width() != previous->width() || image->height() != previous->height();
    updateThumbnails(sizeChanged);
}

// The slot and image are cleared before the rows go. Removing rows can move the current row, and
// without an image on_masksList_currentRowChanged returns before emitting, so no slot of the
// departing picture is reported.
void MasksPanel::clearImage()
{
    currentSlot = 0;
    image.reset();
    removeMasks();
}

void MasksPanel::setPreset(PresetPtr const& preset_, bool keepMasks, bool rowsOnly)
{
    // Masks are matched to rows by slot, not by position, and a mask whose slot has no row is
    // skipped. Rows are neither added nor removed.
    if (rowsOnly) {
        if (preset_)
            for (MaskPresetPtr const& mask : preset_->masks)
                if (MaskPanel* row = mask ? maskAtIndex(mask->maskIndex) : nullptr) {
                    row->setName(mask->name);
                    row->setEnabled(mask->enabled);
                    row->setOpacity(mask->opacity);
                }
    } else if (keepMasks && preset) {
        // Copies the list of shared pointers, not the masks, so both presets then refer to the
        // same MaskPreset objects. With no earlier preset there is nothing to keep and the rows
        // are rebuilt instead.
        if (preset_ && preset_ != preset) {
            preset_->masks = preset->masks;
            preset_->maskIndex = preset->maskIndex;
        }
    } else {
        // Rebuilding starts from the base row alone and appends in list order, so the first mask
        // lands in row 1. The rows begin with null thumbnails; a later updateThumbnails(true)
        // gives them one.
        removeMasks();
        if (preset_)
            for (MaskPresetPtr const& mask : preset_->masks) {
                if (!mask)
                    continue;
                auto* item = new QListWidgetItem;
                item->setSizeHint(QSize(0, 40));
                masksList->addItem(item);
                auto* row = new MaskPanel(mask->name, item, mask->maskIndex, QImage(), true);
                connectRow(row);
                row->setOpacity(mask->opacity);
                row->setEnabled(mask->enabled);
                masksList->setItemWidget(item, row);
            }
        // New and Duplicate follow the number of rows, however the masks came.
        updateTools();
    }
    // Assigned last, because the keepMasks branch reads the masks of the preset being replaced.
    preset = preset_;
}

// Removes the rows only; preset->masks is left as it is. Afterwards listeners are told that no
// mask is selected, even if there was none to remove.
void MasksPanel::removeMasks()
{
    // Counts down so that the remaining row numbers stay valid, and stops at 1 to spare the base
    // row.
    for (int row = masksList->count() - 1; row >= 1; --row) {
        if (hoveredRow == rowWidget(row))
            hoveredRow = nullptr;
        // takeItem passes ownership of the item to the caller, hence the delete.
        delete masksList->takeItem(row);
    }
    updateTools();
    emit maskPresetSelected(MaskPresetPtr());
}

// Copies the mask of the row's slot from the image into the row's thumbnail. With recreate a fresh
// buffer is made first; without it the existing buffer is reused, and a row that has none is left
// alone.
void MasksPanel::renderThumbnail(MaskPanel* row, bool recreate)
{
    if (!image || !row)
        return;
    // A thumbnail of another size than the image would be written past its rows.
    if (!recreate && !row->thumbnail.isNull() && row->thumbnail.size() != QSize(image->width(), image->height()))
        recreate = true;
    if (recreate)
        row->setImage(QImage(image->width(), image->height(), QImage::Format_ARGB32));
    else if (row->thumbnail.isNull())
        return;
    QImage& target = row->thumbnail;
    // The image asks for the target line by line, so the mask is written straight into the
    // thumbnail's memory. This is why its size must match the image.
    image->copyMaskToRGB32(row->slot, [&target](int y) { return target.scanLine(y); });
    row->initialised = image->isMaskInit(row->slot);
    // Comes last, once the pixels and the initialised flag are both up to date.
    row->thumbnailUpdate();
}

void MasksPanel::updateThumbnails(bool recreate)
{
    // Fewer than two rows means only the base row, which has no mask.
    if (masksList->count() < 2)
        return;
    for (int row = 1; row < masksList->count(); ++row)
        renderThumbnail(rowWidget(row), recreate);
}

void MasksPanel::updateThumbnail(int slot)
{
    // A slot without a row gives null, which renderThumbnail ignores.
    renderThumbnail(maskAtIndex(slot), false);
}

void MasksPanel::setHistoryTools(HistoryTools const& tools)
{
    historyTools = tools;
}

MaskPresetPtr MasksPanel::currentMaskPreset() const
{
    return maskPreset(masksList->currentRow());
}

// Depends on rows and preset->masks having the same order, shifted by the base row: row 3 is
// masks[2]. Code that adds, removes or moves one must do the same to the other. The base row, no
// current row (-1) and a row past the end give null.
MaskPresetPtr MasksPanel::maskPreset(int row) const
{
    if (row <= 0 || !preset || row - 1 >= int(preset->masks.size()))
        return MaskPresetPtr();
    return preset->masks[size_t(row - 1)];
}

// Null for a row outside the list, so callers may step past either end.
MaskPanel* MasksPanel::rowWidget(int row) const
{
    QListWidgetItem* item = masksList->item(row);
    return item ? qobject_cast<MaskPanel*>(masksList->itemWidget(item)) : nullptr;
}

MaskPresetPtr MasksPanel::rowPreset(MaskPanel* mask) const
{
    return maskPreset(maskIndex(mask));
}

MaskPanel* MasksPanel::currentMask() const
{
    return rowWidget(masksList->currentRow());
}

// Looks up by slot, despite the name; slot 0 finds the base row.
MaskPanel* MasksPanel::maskAtIndex(int slot) const
{
    for (int row = 0; row < masksList->count(); ++row)
        if (MaskPanel* mask = rowWidget(row))
            if (mask->slot == slot)
                return mask;
    return nullptr;
}

// The mask's position in preset->masks, not its row. If slot 5 is shown in row 2, this returns 1
// while maskIndex returns 2; -1 when the slot has no row.
int MasksPanel::toListIndex(int slot) const
{
    for (int row = 1; row < masksList->count(); ++row)
        if (MaskPanel* mask = rowWidget(row))
            if (mask->slot == slot)
                return row - 1;
    return -1;
}

int MasksPanel::maskIndex(MaskPanel* mask) const
{
    for (int row = 0; row < masksList->count(); ++row)
        if (rowWidget(row) == mask)
            return row;
    return -1;
}

MaskPanel* MasksPanel::prevMask(MaskPanel* mask) const
{
    const int row = maskIndex(mask);
    return row > 0 ? rowWidget(row - 1) : nullptr;
}

// Past the last row rowWidget returns null, so the end needs no test; a mask that is not in the
// list gives null as well.
MaskPanel* MasksPanel::nextMask(MaskPanel* mask) const
{
    const int row = maskIndex(mask);
    return row >= 0 ? rowWidget(row + 1) : nullptr;
}

// The point is in the coordinates of the list's viewport, where the row widgets live. A point in
// the gap between two rows gives null.
MaskPanel* MasksPanel::maskAtPoint(QPoint const& point) const
{
    for (int row = 0; row < masksList->count(); ++row)
        if (MaskPanel* mask = rowWidget(row))
            if (mask->geometry().contains(point))
                return mask;
    return nullptr;
}

// Returns 0 when no sensitivity is checked.
float MasksPanel::autoMaskSensitivity() const
{
    for (int i = 0; i < 5; ++i)
        if (sensitivityActions[i]->isChecked())
            return sensitivities[i];
    return 0.0f;
}

MasksTools MasksPanel::tools() const
{
    // The method is const, yet the callbacks act on the panel, for instance by redrawing a
    // thumbnail. They hold a plain pointer and read the widgets when called, so their answers are
    // current.
    auto* self = const_cast<MasksPanel*>(this);
    MasksTools t;
    t.tool = [self] {
        if (self->brushButton->isChecked())
            return MasksTools::BrushTool;
        if (self->fillButton->isChecked())
            return MasksTools::FillTool;
        if (self->radialGradientButton->isChecked())
            return MasksTools::RadialGradientTool;
        // Linear gradient is the remaining case of the exclusive group, so it is not tested.
        return MasksTools::LinearGradientTool;
    };
    t.brushSize = [self] { return self->brushMenu->brushSize; };
    // Maps the menu's hardness steps to a fraction: 1 gives 0, 3 gives 0.5, 5 gives 1.
    // brushMenuChanged uses the same formula, and the two must agree.
    t.brushHardness = [self] { return float(self->brushMenu->brushHardness - 1) * 0.25f; };
    t.toolsOpacity = [self] { return float(self->opacitySlider->value()) / 100.0f; };
    t.currentMask = [self] {
        MaskPanel* row = self->masksList->currentRow() > 0 ? self->currentMask() : nullptr;
        return row ? row->slot : 0;
    };
    t.autoMask = [self] { return self->autoButton->isChecked(); };
    t.autoMaskSensitivity = [self] { return self->autoMaskSensitivity(); };
    t.updateThumbnail = [self](int slot) { self->updateThumbnail(slot); };
    // A listener is a connection that lives as long as the panel.
    t.addNewMaskListener = [self](auto const& f) { connect(self, &MasksPanel::maskCreated, self, f); };
    t.addDuplicateMaskListener = [self](auto const& f) { connect(self, &MasksPanel::maskDuplicated, self, f); };
    t.addInvertMaskListener = [self](auto const& f) { connect(self, &MasksPanel::maskInverted, self, f); };
    t.addClearMaskListener = [self](auto const& f) { connect(self, &MasksPanel::maskCleared, self, f); };
    t.addRemoveMaskListener = [self](auto const& f) { connect(self, &MasksPanel::maskRemoving, self, f); };
    t.addToolsChangedListener = [self](auto const& f) { connect(self, &MasksPanel::toolToggled, self, f); };
    t.addBrushParametersChangedListener = [self](auto const& f) { connect(self, &MasksPanel::brushChanged, self, f); };
    t.addOpacityChangedListener = [self](auto const& f) { connect(self, &MasksPanel::toolsOpacityChanged, self, f); };
    t.addAutoMaskChangedListener = [self](auto const& f) { connect(self, &MasksPanel::autoMaskChanged, self, f); };
    t.addIndexMaskChangedListener = [self](auto const& f) { connect(self, &MasksPanel::indexMaskChanged, self, f); };
    t.addVisibleIndexMaskChangedListener
        = [self](auto const& f) { connect(self, &MasksPanel::visibleIndexMaskChanged, self, f); };
    t.addVisibleMaskChangedListener
        = [self](auto const& f) { connect(self, &MasksPanel::visibleMaskChanged, self, f); };
    // The panel raises neither a forced-overlay nor a colour event of its own: colour changes
    // come with visibleMaskChanged.
    t.addForceVisibleMaskChangedListener = [](auto const&) {};
    t.addColorMaskChangedListener = [](auto const&) {};
    t.widget = [self] { return static_cast<QWidget*>(self); };
    return t;
}

bool MasksPanel::overlayVisible() const
{
    return masksVisible->isChecked();
}

// Has to run after any change of the row count, the current row or the image. rows includes the
// base row, so 12 rows are 11 masks and leave room for one more; 13 rows are the full twelve.
void MasksPanel::updateTools()
{
    const int rows = masksList->count();
    const int current = masksList->currentRow();
    newButton->setEnabled(rows <= 12 && image);
    duplicateButton->setEnabled(current > 0 && image && rows < 13);
    invertButton->setEnabled(current > 0);
    clearButton->setEnabled(current > 0);
    removeButton->setEnabled(current > 0);
    toolRow->setEnabled(current > 0);
}

// Adds a mask on top of the list, makes it current and returns its slot, or 0 when there is no
// preset or image or the twelve slots are taken. No signal of creation is sent here; the calling
// command does that.
int MasksPanel::createNewMask(bool showThumbnail)
{
    if (!preset || !image || masksList->count() > 12)
        return 0;
    // Slots are reused: with 1, 2 and 4 taken the new mask gets 3. Element 0 belongs to the base
    // row and is not searched.
    bool used[13] = {};
    for (int row = 1; row < masksList->count(); ++row)
        if (MaskPanel* mask = rowWidget(row))
            if (mask->slot >= 1 && mask->slot <= 12)
                used[mask->slot] = true;
    // Names count on from the largest number present, independent of the slot: masks numbered 1, 2
    // and 5 lead to "Mask 6", even if slot 3 is free.
    int largest = 0;
    for (MaskPresetPtr const& mask : preset->masks)
        if (mask)
            largest = std::max(largest, mask->number);
    int slot = 1;
    while (slot <= 12 && used[slot])
        ++slot;
    if (slot > 12)
        return 0;
    const int number = largest + 1;
    const QString name = tr("Mask %1").arg(number);
    // Put at the front to match row 1 below. It must precede setCurrentRow, whose handler looks up
    // the mask of row 1 and would otherwise select the wrong one.
    preset->masks.insert(preset->masks.begin(), std::make_shared<MaskPreset>(name, number, slot));
    auto* item = new QListWidgetItem;
    item->setSizeHint(QSize(0, 40));
    auto* row = new MaskPanel(
        name, item, slot, QImage(image->width(), image->height(), QImage::Format_ARGB32), showThumbnail);
    connectRow(row);
    masksList->insertItem(1, item);
    // Also before setCurrentRow: the handler takes the slot from the row widget and would report 0
    // without it.
    masksList->setItemWidget(item, row);
    masksList->setCurrentRow(1);
    updateTools();
    return slot;
}

void MasksPanel::keepCurrentHighlighted()
{
    // Selecting the item raises itemSelectionChanged again; the next pass finds it selected and
    // stops there.
    if (QListWidgetItem* item = masksList->currentItem(); item && !item->isSelected())
        item->setSelected(true);
}

void MasksPanel::on_masksList_currentRowChanged(int row)
{
    if (row < 0 && masksList->count() > 0) {
        // The list always holds the base row: the row of the mask last edited, or the base
        // row, is current again.
        MaskPanel* last = maskAtIndex(currentSlot);
        // This runs the slot again with a valid row, which does the reporting; hence the return
        // right after. maskIndex gives 0 for the base row.
        masksList->setCurrentRow(last ? std::max(0, maskIndex(last)) : 0);
        return;
    }
    updateTools();
    if (!image)
        return;
    MaskPanel* mask = row > 0 ? rowWidget(row) : nullptr;
    const int slot = mask ? mask->slot : 0;
    // Emitted before currentSlot is updated, since the old value is the second argument. Going
    // from slot 2 to the base row emits (0, 2).
    emit indexMaskChanged(slot, currentSlot);
    currentSlot = slot;
    emit maskPresetSelected(maskPreset(row));
}

void MasksPanel::on_newButton_clicked()
{
    emit commandStarting();
    // Zero means nothing was added, so neither the focus nor the signal follows.
    const int slot = createNewMask(true);
    if (!slot)
        return;
    if (MaskPanel* row = rowWidget(1))
        row->setLabelFocus();
    // Last, so that a listener asking for the thumbnail of this slot finds its row.
    emit maskCreated(slot);
}

void MasksPanel::on_duplicateButton_clicked()
{
    emit commandStarting();
    // Read before createNewMask, which makes the new row current; afterwards the source would be
    // the new mask itself. With slot 2 current and 3 free, maskDuplicated(2, 3) is emitted.
    MaskPanel* current = masksList->currentRow() > 0 ? currentMask() : nullptr;
    const int source = current ? current->slot : 0;
    const int slot = createNewMask(false);
    if (!slot)
        return;
    if (MaskPanel* row = rowWidget(1))
        row->setLabelFocus();
    emit maskDuplicated(source, slot);
}

// Rows and preset stay as they are; the slot goes to the listeners. updateTools disables the
// button on the base row, where the slot would be 0.
void MasksPanel::on_invertButton_clicked()
{
    emit commandStarting();
    MaskPanel* current = masksList->currentRow() > 0 ? currentMask() : nullptr;
    const int slot = current ? current->slot : 0;
    emit maskInverted(slot);
}

void MasksPanel::on_clearButton_clicked()
{
    emit commandStarting();
    MaskPanel* current = masksList->currentRow() > 0 ? currentMask() : nullptr;
    const int slot = current ? current->slot : 0;
    emit maskCleared(slot);
}

// The order matters: listeners hear of the removal while the row and its mask still exist, then
// the row above becomes current, and only then do the item and the preset entry go.
void MasksPanel::on_removeButton_clicked()
{
    emit commandStarting();
    const int row = masksList->currentRow();
    if (row <= 0)
        return;
    MaskPanel* current = currentMask();
    const int slot = current ? current->slot : 0;
    emit maskRemoving(slot);
    // The row is about to go, so it must not count as hovered any longer.
    if (hoveredRow == current)
        hoveredRow = nullptr;
    // The row above becomes current; the list on its own would pick the row below.
    masksList->setCurrentRow(row - 1);
    delete masksList->takeItem(row);
    // Erased after the row above became current, whose handler looked up its mask by position.
    // Removing row 3 erases masks[2].
    if (preset && row - 1 < int(preset->masks.size()))
        preset->masks.erase(preset->masks.begin() + (row - 1));
    updateTools();
}

void MasksPanel::on_masksVisible_toggled(bool checked)
{
    emit masksVisibleChanged(checked);
    // Stored before visibleMaskChanged, so a listener that reads the setting finds the new state.
    PanelSettings::MaskOverlay::maskVisible.setValue(masksVisible->isChecked());
    emit visibleMaskChanged();
}

// Choosing a colour also switches the overlay on. maskColor is set before any signal, while the
// stored setting is written last, so listeners should take the colour from the signal or
// overlayColor().
void MasksPanel::on_actionGreenColor_triggered()
{
    maskColor = 1;
    emit masksColorChanged(maskColor);
    masksVisible->setChecked(true);
    // Called directly because setChecked raises no toggled when the overlay is already on, and the
    // new colour would then go unannounced. If the overlay was off, the handler runs twice.
    on_masksVisible_toggled(true);
    PanelSettings::MaskOverlay::maskColor.setValue(1);
}

void MasksPanel::on_actionRedColor_triggered()
{
    maskColor = 2;
    emit masksColorChanged(maskColor);
    masksVisible->setChecked(true);
    on_masksVisible_toggled(true);
    PanelSettings::MaskOverlay::maskColor.setValue(2);
}

// Switching tools toggles two buttons, so moving from brush to fill emits toolToggled once for
// each. A listener that needs the active tool should ask the tool callback of tools() rather than
// trust the argument.
void MasksPanel::on_brushButton_toggled(bool)
{
    emit toolToggled(MasksTools::BrushTool);
}

void MasksPanel::on_fillButton_toggled(bool)
{
    emit toolToggled(MasksTools::FillTool);
}

void MasksPanel::on_linearGradientButton_toggled(bool)
{
    emit toolToggled(MasksTools::LinearGradientTool);
}

void MasksPanel::on_radialGradientButton_toggled(bool)
{
    emit toolToggled(MasksTools::RadialGradientTool);
}

// Changing the brush picks the brush tool too; toolToggled is then emitted before brushChanged.
void MasksPanel::brushMenuChanged()
{
    if (!brushButton->isChecked())
        brushButton->setChecked(true);
    const int size = brushMenu->brushSize;
    const float hardness = float(brushMenu->brushHardness - 1) * 0.25f;
    emit brushChanged(size, hardness);
}

// Runs for the popup slider and the digit keys alike. A value of 40 shows "40%" and is emitted as
// 0.4.
void MasksPanel::opacityValueChanged(int value)
{
    opacityButton->setText(QString::number(value) + "%");
    emit toolsOpacityChanged(float(value) / 100.0f);
}

void MasksPanel::on_autoButton_toggled(bool checked)
{
    emit autoMaskChanged(checked);
}

// Choosing a sensitivity turns auto mask on. The explicit signal covers the case where it was on
// already and setChecked does nothing; otherwise autoMaskChanged is emitted twice.
void MasksPanel::sensitivityChosen()
{
    if (!autoButton->isChecked())
        autoButton->setChecked(true);
    emit autoMaskChanged(true);
}

// The five handlers pass no value: Qt checks a checkable action before raising triggered, so
// autoMaskSensitivity already returns the new choice.
void MasksPanel::on_actionVeryLowSensitivity_triggered()
{
    sensitivityChosen();
}

void MasksPanel::on_actionLowSensitivity_triggered()
{
    sensitivityChosen();
}

void MasksPanel::on_actionMediumSensitivity_triggered()
{
    sensitivityChosen();
}

void MasksPanel::on_actionHighSensitivity_triggered()
{
    sensitivityChosen();
}

void MasksPanel::on_actionVeryHighSensitivity_triggered()
{
    sensitivityChosen();
}

// Selects the row's mask for as long as the pointer is on it; the list's current row does not
// change. rowLeft clears hoveredRow without removing the application filter, so it may be
// installed again here, which Qt treats as a move and not as a second filter.
void MasksPanel::hoverRow(MaskPanel* row)
{
    // After a popup closed Qt may send the list no Leave: while a row is hovered, the panel
    // also watches where the pointer moves.
    if (!hoveredRow)
        qApp->installEventFilter(this);
    hoveredRow = row;
    emit maskPresetSelected(rowPreset(row));
    emit visibleIndexMaskChanged(row->slot);
}

// Decides where the pointer went, so that crossing the gap between two rows does not flash back to
// the current mask. Pointer and row geometry are both in viewport coordinates.
void MasksPanel::rowLeft(MaskPanel* row)
{
    hoveredRow = nullptr;
    const QPoint p = masksList->viewport()->mapFromGlobal(QCursor::pos());
    const QRect g = row->geometry();
    MaskPanel* found = nullptr;
    bool search = false;
    // Leaving sideways ends the hover without a search.
    if (p.x() < g.left() || p.x() > g.right()) {
        found = nullptr;
    } else if (p.y() < g.top()) {
        MaskPanel* above = prevMask(row);
        // In the gap above, the neighbour counts as hovered already. With rows at y 0 to 19 and 22
        // to 61, leaving the lower one to y 21 hovers the upper one. A pointer further up may have
        // skipped rows, so maskAtPoint looks for it.
        if (above && p.y() > above->geometry().bottom())
            found = above;
        else if (above)
            search = true;
    } else {
        MaskPanel* below = nextMask(row);
        if (below && p.y() > g.bottom() && p.y() < below->geometry().top())
            found = below;
        else if (below)
            search = true;
    }
    if (search)
        found = maskAtPoint(p);
    if (found) {
        hoverRow(found);
    } else {
        // No row is under the pointer: the current mask is selected again and -1 ends the hovered
        // overlay.
        emit maskPresetSelected(currentMaskPreset());
        emit visibleIndexMaskChanged(-1);
    }
}

void MasksPanel::listLeft()
{
    qApp->removeEventFilter(this);
    // When the hovered row is the current one its mask is already selected, so the signal is not
    // repeated.
    if (hoveredRow != currentMask())
        emit maskPresetSelected(currentMaskPreset());
    if (hoveredRow) {
        emit visibleIndexMaskChanged(-1);
        hoveredRow = nullptr;
    }
}

bool MasksPanel::pointerLeftList(QObject* watched, QEvent const* event) const
{
    if (!hoveredRow || (event->type() != QEvent::MouseMove && event->type() != QEvent::Enter))
        return false;
    // As a filter on the application the panel also sees objects that are not widgets.
    // isAncestorOf does not count the list itself, hence the separate comparison.
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget && widget != masksList && !masksList->isAncestorOf(widget);
}

void MasksPanel::updateListStyle()
{
    // Called at each paint of the list, so it returns unless the scroll bar appeared or vanished;
    // setting a style sheet causes another paint and would otherwise repeat without end.
    const bool shown = masksList->verticalScrollBar()->isVisible();
    if (shown == scrollBarShown)
        return;
    // With the scroll bar shown the right margin shrinks from 2 to 1 pixel.
    const QString margin = shown ? "margin: 2px 1px 0px 2px;" : "margin: 2px 2px 0px 2px;";
    masksList->setStyleSheet(updateStyle("::item { " + margin
        + " background-color: <window>; min-height: 40; color: <text>;} "
          "::item:selected { background-color: <selectedWindow>; color: <text>; } "
          "::item:hover { background-color: <hoverWindow>; color: <lightText>; } "
          "::item:selected:hover { background-color: <hoverWindow>; }"));
    masksList->style()->unpolish(masksList);
    masksList->style()->polish(masksList);
    scrollBarShown = shown;
}

// Serves the opacity slider, the list, the rows and, during a hover, the whole application. In
// that last case an event for a row arrives twice, through the application's filter and the row's
// own, so the handlers must tolerate repetition. No event is consumed.
bool MasksPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (pointerLeftList(watched, event))
        listLeft();
    if (watched == opacitySlider) {
        if (event->type() == QEvent::MouseButtonRelease) {
            // The slider's parent is the popup menu that shows it. The release still reaches the
            // slider, as the event is passed on.
            if (QWidget* popup = opacitySlider->parentWidget())
                popup->close();
        } else if (event->type() == QEvent::Show) {
            emit maskOverlayHidden(true);
            emit visibleMaskChanged();
        } else if (event->type() == QEvent::Hide) {
            emit maskOverlayHidden(false);
            emit visibleMaskChanged();
        }
    } else if (watched == masksList) {
        if (event->type() == QEvent::Leave)
            listLeft();
        else if (event->type() == QEvent::Paint)
            updateListStyle();
    } else if (auto* row = qobject_cast<MaskPanel*>(watched)) {
        // A row whose item left the list is no longer a row of this panel.
        if (maskIndex(row) >= 0) {
            // rowLeft may already have made this row the hovered one, in which case its Enter has
            // nothing to add.
            if (event->type() == QEvent::Enter && row != hoveredRow)
                hoverRow(row);
            else if (event->type() == QEvent::Leave)
                rowLeft(row);
        }
    }
    return QWidget::eventFilter(watched, event);
}
