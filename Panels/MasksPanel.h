#pragma once

// The masks dock panel: the "Base image" row and one row per mask of the preset being
// edited (at most twelve, newest on top), the mask commands, the overlay switch with its
// colour, and the mask tools row (tool, brush, opacity, auto mask). The panel changes no
// pixels: each command updates the rows and the preset's mask list, then emits its signal;
// the listeners of the tools() bundle are connections to those signals, called in the order
// they were registered. GUI thread only.

#include "Editor/EditingSession.h"
#include "Editor/HistoryTools.h"
#include "Editor/MasksTools.h"
#include "Presets/Preset.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class BrushMenu;
class HDRImage;
class MaskPanel;
class QAction;
class QListWidget;
class QToolButton;
class QPushButton;
class Slider;

namespace Ui {
class MasksPanel;
}

class MasksPanel : public QWidget, public EditingSession::MasksView {
    Q_OBJECT
public:
    explicit MasksPanel(QWidget* parent = nullptr);
    ~MasksPanel() override;

    void setImage(std::shared_ptr<HDRImage> const& image);
    void clearImage();
    // Shows preset's masks: rowsOnly refreshes each row's name, enabled box and opacity from
    // the mask of its slot (a restored history step); else keepMasks gives preset the masks
    // shown; else the rows are rebuilt.
    void setPreset(PresetPtr const& preset, bool keepMasks, bool rowsOnly) override;
    void removeMasks();
    void updateThumbnails(bool recreate);
    void updateThumbnail(int slot);
    void setHistoryTools(HistoryTools const& tools);

    MaskPresetPtr currentMaskPreset() const;
    MaskPresetPtr maskPreset(int row) const;
    MaskPanel* currentMask() const;
    MaskPanel* maskAtIndex(int slot) const;
    int toListIndex(int slot) const;
    int maskIndex(MaskPanel* mask) const;
    MaskPanel* prevMask(MaskPanel* mask) const;
    MaskPanel* nextMask(MaskPanel* mask) const;
    MaskPanel* maskAtPoint(QPoint const& point) const;

    float autoMaskSensitivity() const;
    // Callbacks bound to this panel, which must outlive their users.
    MasksTools tools() const;
    // The overlay switch and its colour (1 green, 2 red), as read from the settings and
    // changed since; masksVisibleChanged and masksColorChanged report the changes.
    bool overlayVisible() const;
    int overlayColor() const { return maskColor; }

    QListWidget* list() const { return masksList; }
    BrushMenu* brush() const { return brushMenu; }
    Slider* toolsOpacitySlider() const { return opacitySlider; }

    std::shared_ptr<HDRImage> image;
    bool scrollBarShown = false;
    BrushMenu* brushMenu;
    int currentSlot = 0;
    PresetPtr preset;
    // Guarded: a row deleted under the pointer must not be reached afterwards.
    QPointer<MaskPanel> hoveredRow;
    Slider* opacitySlider;
    HistoryTools historyTools;

signals:
    void maskPresetSelected(MaskPresetPtr preset);
    void parametersChanged();

    // Emitted first by each mask command (new, duplicate, invert, clear, remove), before it
    // reads the rows or the preset: a preview of a hovered preset or history row ends here, so
    // that the command changes the picture's own adjustments.
    void commandStarting();
    // The mask commands, after the rows and the preset's mask list changed (maskRemoving:
    // before the row goes). Slots: 1 to 12, 0 for the Base image row.
    void maskCreated(int slot);
    void maskDuplicated(int source, int slot);
    void maskInverted(int slot);
    void maskCleared(int slot);
    void maskRemoving(int slot);
    // A tool button toggled, on or off, with that button's tool.
    void toolToggled(MasksTools::Tools const& tool);
    void brushChanged(int size, float hardness);
    void toolsOpacityChanged(float opacity);
    void autoMaskChanged(bool on);
    // The current row changed.
    void indexMaskChanged(int slot, int previous);
    // The hovered row's slot; -1 when the pointer leaves the list.
    void visibleIndexMaskChanged(int slot);
    // The overlay switch, its colour or its suppression changed.
    void visibleMaskChanged();
    void masksVisibleChanged(bool visible);
    void masksColorChanged(int color);
    // True while a popup or a row's enabled box wants the picture without the overlay.
    void maskOverlayHidden(bool hidden);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_masksList_currentRowChanged(int row);
    void on_newButton_clicked();
    void on_duplicateButton_clicked();
    void on_invertButton_clicked();
    void on_clearButton_clicked();
    void on_removeButton_clicked();
    void on_masksVisible_toggled(bool checked);
    void on_actionGreenColor_triggered();
    void on_actionRedColor_triggered();
    void on_brushButton_toggled(bool checked);
    void on_fillButton_toggled(bool checked);
    void on_linearGradientButton_toggled(bool checked);
    void on_radialGradientButton_toggled(bool checked);
    void brushMenuChanged();
    void opacityValueChanged(int value);
    void on_autoButton_toggled(bool checked);
    void on_actionVeryLowSensitivity_triggered();
    void on_actionLowSensitivity_triggered();
    void on_actionMediumSensitivity_triggered();
    void on_actionHighSensitivity_triggered();
    void on_actionVeryHighSensitivity_triggered();

private:
    void buildForm();
    void buildToolRow();
    // Filters the row's events and takes its edits.
    void connectRow(MaskPanel* row);
    void rowNameChanged(MaskPanel* row, QString const& name);
    void rowEnabledChanged(MaskPanel* row, bool enabled);
    void rowOpacityChanged(MaskPanel* row, int opacity, bool final);
    void rowOverlayAllowed(bool visible);
    void updateTools();
    int createNewMask(bool showThumbnail);
    MaskPanel* rowWidget(int row) const;
    MaskPresetPtr rowPreset(MaskPanel* mask) const;
    void hoverRow(MaskPanel* row);
    void rowLeft(MaskPanel* row);
    void listLeft();
    // The pointer moved onto a widget outside the list while a row counts as hovered.
    bool pointerLeftList(QObject* watched, QEvent const* event) const;
    void updateListStyle();
    // The current row is always the highlighted one: a Ctrl+click or Ctrl+Space on it would
    // leave the single-selection list with none.
    void keepCurrentHighlighted();
    void sensitivityChosen();
    void renderThumbnail(MaskPanel* row, bool recreate);

    std::unique_ptr<Ui::MasksPanel> ui;
    // The form's widgets, under shorter names.
    QListWidget* masksList;
    QWidget* toolRow;
    QToolButton* newButton;
    QToolButton* duplicateButton;
    QToolButton* invertButton;
    QToolButton* clearButton;
    QToolButton* removeButton;
    QToolButton* masksVisible;
    QAction* actionGreenColor;
    QAction* actionRedColor;
    QToolButton* brushButton;
    QToolButton* fillButton;
    QToolButton* linearGradientButton;
    QToolButton* radialGradientButton;
    QPushButton* opacityButton;
    QToolButton* autoButton;
    QAction* sensitivityActions[5];
    int maskColor = 1;
};
