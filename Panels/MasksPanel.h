#pragma once

// The masks dock panel: the "Base image" row and one row per mask of the preset being
// edited (at most twelve, newest on top), the mask commands, the overlay switch with its
// colour, and the mask tools row (tool, brush, opacity, auto mask). The panel changes no
// pixels: each command updates the rows and the preset's mask list, then calls the
// listeners registered through tools(), in registration order. GUI thread only.

#include "Editor/HistoryTools.h"
#include "Editor/MasksTools.h"
#include "Presets/Preset.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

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

class MasksPanel : public QWidget {
    Q_OBJECT
public:
    explicit MasksPanel(QWidget* parent = nullptr);
    ~MasksPanel() override;

    void setImage(std::shared_ptr<HDRImage> const& image);
    void clearImage();
    // Shows preset's masks: rowsOnly refreshes each row's name, enabled box and opacity from
    // the mask of its slot (a restored history step); else keepMasks gives preset the masks
    // shown; else the rows are rebuilt.
    void setPreset(PresetPtr const& preset, bool keepMasks, bool rowsOnly);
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

    void indexMaskChanged(int slot, int previous);
    void visibleIndexMaskChanged(int slot);
    void visibleMaskChanged();
    void forceVisibleMaskChanged();
    void colorMaskChanged();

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

    std::vector<std::function<void(int)>> newMaskListeners;
    std::vector<std::function<void(int, int)>> duplicateMaskListeners;
    std::vector<std::function<void(int)>> invertMaskListeners;
    std::vector<std::function<void(int)>> clearMaskListeners;
    std::vector<std::function<void(int)>> removeMaskListeners;
    std::vector<std::function<void(MasksTools::Tools const&)>> toolsChangedListeners;
    std::vector<std::function<void(int, float)>> brushParametersChangedListeners;
    std::vector<std::function<void(float)>> opacityChangedListeners;
    std::vector<std::function<void(bool)>> autoMaskChangedListeners;
    std::vector<std::function<void(int, int)>> indexMaskChangedListeners;
    std::vector<std::function<void(int)>> visibleIndexMaskChangedListeners;
    std::vector<std::function<void()>> visibleMaskChangedListeners;
    std::vector<std::function<void()>> forceVisibleMaskChangedListeners;
    std::vector<std::function<void()>> colorMaskChangedListeners;

signals:
    void maskPresetSelected(MaskPresetPtr preset);
    void parametersChanged();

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
    void on_linerGradientButton_toggled(bool checked);
    void on_radialGradientButton_toggled(bool checked);
    void brushParametersChanged();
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
    void installRowHooks();
    void updateTools();
    int createNewMask(bool showThumbnail);
    MaskPanel* rowWidget(int row) const;
    MaskPresetPtr rowPreset(MaskPanel* mask) const;
    void hoverRow(MaskPanel* row);
    void rowLeft(MaskPanel* row);
    void listLeft();
    void updateListStyle();
    void toolToggled(MasksTools::Tools tool);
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
    QToolButton* linerGradientButton;
    QToolButton* radialGradientButton;
    QPushButton* opacityButton;
    QToolButton* autoButton;
    QAction* sensitivityActions[5];
};
