#pragma once

// The editing of the picture, below the window. Owns the preset being edited (a private copy
// that the parameter panels bind to and write into) and the small preview copy of the picture
// that the histograms are computed from. A change reported by a parameter panel, the canvas or
// the masks panel goes from here straight to the canvas as rendering parameters and on to the
// histograms; choosing or hovering a preset or a history step replaces the edited preset
// through setPreset, and the end of a hover returns to the preset edited before it. The
// presets, history and masks panels are reached through the small views below, which they
// implement; they report to the slots. The window marks the picture modified on edited().
// GUI thread only.

#include "Editor/HistoryTools.h"
#include "Imaging/ColorRGB.h"
#include "Presets/Preset.h"

#include <QObject>

#include <memory>
#include <vector>

class HDRImage;
class HistogramPanel;
class ImageArea;
class ParameterPanel;
struct Parameters;

class EditingSession : public QObject {
    Q_OBJECT
public:
    // The presets panel: the preset being edited, the tile of its name, its tool buttons.
    class PresetsView {
    public:
        virtual void setEditedPreset(PresetPtr const& preset) = 0;
        virtual void setPreset(PresetPtr const& preset) = 0;
        virtual void updateTools() = 0;

    protected:
        ~PresetsView() = default;
    };
    // The history panel: the live objects of its lists, and a row for an applied preset.
    class HistoryView {
    public:
        virtual void setPreset(PresetPtr const& preset) = 0;
        virtual void addPreset(PresetPtr const& preset) = 0;

    protected:
        ~HistoryView() = default;
    };
    // The masks panel: the rows of the preset's masks (rowsOnly, keepMasks as it documents).
    class MasksView {
    public:
        virtual void setPreset(PresetPtr const& preset, bool keepMasks, bool rowsOnly) = 0;

    protected:
        ~MasksView() = default;
    };

    explicit EditingSession(QObject* parent = nullptr);
    ~EditingSession() override;

    // Binding, once, before the first preset: the canvas, the parameter panels, the histogram
    // panel and the three views. Whatever is not given is left out.
    void setCanvas(ImageArea* canvas);
    void addPanel(ParameterPanel* panel);
    void setHistogramPanel(HistogramPanel* panel);
    void setViews(PresetsView* presets, HistoryView* history, MasksView* masks);
    // Gives the bundle to every parameter panel.
    void setHistoryTools(HistoryTools const& tools);

    PresetPtr const& preset() const { return current; }
    // The small copy of a picture that the histograms and the panels' thumbnails are computed from.
    static std::shared_ptr<HDRImage> previewOf(HDRImage const& picture);
    // Null while no picture is open.
    std::shared_ptr<HDRImage> const& preview() const { return previewImage; }
    void setPreview(std::shared_ptr<HDRImage> const& preview);

    // A copy of preset becomes the one edited and every panel is rebuilt from it (start, a
    // handed-over line, an opened project). Ends a hover without returning.
    void setProjectPreset(PresetPtr const& preset);
    // A copy of preset becomes the one edited. toHistory records it in the history (else it is
    // a preview), keepMasks keeps the masks the masks panel shows, fromHistory restores only
    // the mask rows' settings, and a maskIndex other than 0 binds the panels to that mask.
    void setPreset(PresetPtr const& preset, bool toHistory, bool keepMasks, bool fromHistory, int maskIndex);
    // The histograms of the preview rendered with parameters (or neutrally); nothing without
    // a preview.
    void updateHistogram(Parameters const& parameters);
    void updateHistogram(bool neutral);
    void clearHistogram();

public slots:
    // The edited preset changed (a slider, a chart, a curve, a mask): the canvas and the
    // histograms take its parameters, the picture counts as edited.
    void parametersChanged();
    // A mask thumbnail was refreshed: the histograms only.
    void thumbnailChanged();
    // Hovering a preset tile or a history row shows it; null ends the hover.
    void presetFocused(PresetPtr preset);
    void historyPresetFocused(PresetPtr preset, int index);
    // Ends a hover as the pointer leaving would: a save writes the adjustments, not a preview.
    void endHover();
    // A catalogue preset or a history step is applied.
    void predefinedPresetSelected(PresetPtr preset);
    void historyPresetSelected(PresetPtr preset, int index);
    // A preset was created or updated in the presets panel.
    void presetModified(PresetPtr preset);
    // The parameter panels edit this mask, or the preset again when null.
    void maskPresetSelected(MaskPresetPtr preset);

signals:
    // The picture changed: a parameter, a mask or an applied preset or history step.
    void edited();
    // A new copy became the preset being edited.
    void presetChanged(PresetPtr preset);

private:
    void takePreset(PresetPtr const& preset);
    void focus(PresetPtr const& preset, bool fromHistory, int index);
    void keepAfterHover();
    void showHistogram();
    void selectColor(bool visible, ColorRGB<float, false> const& colour);

    ImageArea* canvas = nullptr;
    std::vector<ParameterPanel*> panels;
    HistogramPanel* histogramPanel = nullptr;
    PresetsView* presetsView = nullptr;
    HistoryView* historyView = nullptr;
    MasksView* masksView = nullptr;
    PresetPtr current;
    // The preset to return to when a hover ends; null outside a hover. The hover came from
    // the history (the row's list) or from the presets panel.
    PresetPtr presetBeforeFocus;
    bool focusFromHistory = false;
    int focusIndex = 0;
    std::shared_ptr<HDRImage> previewImage;
};
