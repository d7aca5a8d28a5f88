// The canvas's side of the mask commands: the listeners it registers with the masks panel
// and the colour panel, and the operations they run on its three images and its tools.

#include "Editor/ImageArea.h"

#include "HDR-Engine/HDRImage.h"

#include <QWidget>

// The listener captures a plain this, so it must not fire once the canvas is gone.
void ImageArea::setColorTools(ColorTools const& tools)
{
    colorTools = tools;
    colorTools.addToolsChangedListener([this] { colorToolsChanged(); });
}

// Ties the masks panel to the canvas: commands go to a canvas method, while the last three
// registrations need no more than a fresh render. The listeners capture a plain this, so the
// canvas has to outlive them.
void ImageArea::setMasksTools(MasksTools const& tools)
{
    masksTools = tools;
    masksTools.addNewMaskListener([this](int slot) { newMask(slot); });
    masksTools.addDuplicateMaskListener([this](int source, int slot) { duplicateMask(source, slot); });
    masksTools.addInvertMaskListener([this](int slot) { invertMask(slot); });
    masksTools.addClearMaskListener([this](int slot) { clearMask(slot); });
    masksTools.addRemoveMaskListener([this](int slot) { removeMask(slot); });
    masksTools.addIndexMaskChangedListener([this](int slot, int previous) { maskChanged(slot, previous); });
    masksTools.addVisibleIndexMaskChangedListener([this](int slot) { visibleMaskChanged(slot); });
    masksTools.addToolsChangedListener([this](MasksTools::Tools const& tool) { masksToolsChanged(tool); });
    masksTools.addBrushParametersChangedListener(
        [this](int size, float hardness) { brushParametersChanged(size, hardness); });
    masksTools.addOpacityChangedListener([this](float opacity) { opacityChanged(opacity); });
    masksTools.addAutoMaskChangedListener([this](bool on) { autoMaskChanged(on); });
    masksTools.addVisibleMaskChangedListener([this] { updateImage(); });
    masksTools.addForceVisibleMaskChangedListener([this] { updateImage(); });
    masksTools.addColorMaskChangedListener([this] { updateImage(); });

    // The listeners report later changes, so the tools take their starting values from the panel
    // here. Without this they would work with other values than the panel shows until a control is
    // first moved.
    Tool::pixelRatio = ImageScrollArea::pixelRatio;
    Brush::size = masksTools.brushSize();
    Brush::hardness = masksTools.brushHardness();
    Tool::opacity = masksTools.toolsOpacity();
    Tool::autoMask = masksTools.autoMask();
    Tool::sensitivity = masksTools.autoMaskSensitivity();
}

void ImageArea::setMasksVisible(bool visible)
{
    overlay.visible = visible;
    applyMaskOverlay();
}

void ImageArea::setMasksColor(int color)
{
    overlay.color = color;
    applyMaskOverlay();
}

void ImageArea::setMaskOverlayHidden(bool hidden)
{
    overlay.hidden = hidden;
    applyMaskOverlay();
}

// Two of the three pointers may name the same image; assigning it the same overlay twice does no
// harm. An image that arrives later has to be given the overlay anew.
void ImageArea::applyMaskOverlay()
{
    for (HDRImage* image : { Tool::fullImage.get(), Tool::displayImage.get(), Tool::previewImage.get() })
        if (image)
            image->maskOverlay = overlay;
}

void ImageArea::newMask(int)
{
    emit parametersChanged();
}

// The tools are finished first, so that merged strokes are part of what edit sees. Then edit runs
// once for each distinct object: an inversion run twice on a shared object would cancel itself.
// Without a shown image no edit runs, but maskUpdated is still called.
void ImageArea::editMask(bool discard, std::function<void(HDRImage&)> const& edit)
{
    finalizeTools(discard);
    if (auto s = shown()) {
        edit(*s);
        if (Tool::previewImage && Tool::previewImage != s)
            edit(*Tool::previewImage);
        updateMaskThumbnail();
        if (fullIsApart())
            edit(*Tool::fullImage);
        updateImage();
    }
    maskUpdated();
}

// Pending work is merged rather than dropped, so a stroke still held on the source mask is in the
// copy.
void ImageArea::duplicateMask(int source, int target)
{
    // The shown image's flag, read once the tools are finished, is the one all three take.
    editMask(false, [this, source, target](HDRImage& image) {
        image.copyMask(source, target);
        image.setMaskInit(target, shown()->isMaskInit(source));
    });
}

void ImageArea::invertMask(int slot)
{
    editMask(false, [slot](HDRImage& image) { image.invertMask(slot); });
    // The mean of inverted bytes is not always the inverted mean.
    showKeptMask(slot, nullptr);
}

// With discard set, a pending gradient or a held stroke is thrown away before the clear instead of
// being merged.
void ImageArea::clearMask(int slot)
{
    editMask(true, [slot](HDRImage& image) { image.clearMask(slot); });
}

// Clears the slot once in each distinct image, as clearMask does, but leaves thumbnail and picture
// alone and announces changed parameters instead. Pending tool work is dropped even when there is
// no document.
void ImageArea::removeMask(int slot)
{
    finalizeTools(true);
    if (!Tool::fullImage)
        return;
    if (auto s = shown())
        s->clearMask(slot);
    if (Tool::previewImage && Tool::previewImage != shown())
        Tool::previewImage->clearMask(slot);
    if (fullIsApart())
        Tool::fullImage->clearMask(slot);
    emit parametersChanged();
}

void ImageArea::maskChanged(int slot, int previous)
{
    // The images still have the previous mask current at this point, so pending work is merged
    // there. After the switch below it would meet the new mask.
    if (previous != 0)
        finalizeTools(false);
    // Holds each image once, with null in place of a repeat, so both loops must test for null.
    const std::shared_ptr<HDRImage> images[] = { shown(), fullIsApart() ? Tool::fullImage : nullptr,
        Tool::previewImage != shown() ? Tool::previewImage : nullptr };
    for (auto const& image : images)
        if (image)
            image->setCurrentMask(slot);
    // The data the mask rendering derives from the base parameters is brought up to date
    // before the picture is drawn with the new mask.
    for (auto const& image : images)
        if (image)
            image->updateImageForMasks(slot);
    updateCursor();
    updateImage();
    emit thumbnailChanged();
    if (masksTools.widget)
        if (QWidget* panel = masksTools.widget())
            panel->repaint();
}

void ImageArea::visibleMaskChanged(int slot)
{
    if (!Tool::fullImage)
        return;
    Tool::fullImage->setVisibleMask(slot);
    if (fullIsApart())
        shown()->setVisibleMask(slot);
    updateImage();
}

// The argument is not needed, since pending work is merged whichever tool comes next and
// updateCursor sets the new pointer. The pipette is released first, because it and a mask tool
// both claim the pointer.
void ImageArea::masksToolsChanged(MasksTools::Tools const&)
{
    if (pipetteChecked())
        colorTools.uncheckPipette();
    finalizeTools(false);
    updateCursor();
    update();
}

void ImageArea::brushParametersChanged(int size, float hardness)
{
    Brush::size = size;
    Brush::hardness = hardness;
    // While the pipette is active its cursor stays; the new size and hardness are stored all the
    // same.
    if (!pipetteChecked())
        setCursor(Brush::cursor());
}

// Every tool gets the new opacity for later work. A gradient can still be pending, so for the two
// gradient tools the strength is also passed to the images and the picture is redrawn.
void ImageArea::opacityChanged(float value)
{
    Tool::opacity = value;
    if (!Tool::fullImage || !masksTools.tool)
        return;
    const MasksTools::Tools tool = masksTools.tool();
    if (tool != MasksTools::LinearGradientTool && tool != MasksTools::RadialGradientTool)
        return;
    // Erasing is expressed by the sign: opacity 0.4 gives a strength of -0.4 when erase is on.
    const float v = Tool::erase ? -value : value;
    Tool::fullImage->toolStrength = v;
    if (auto s = shown()) {
        s->toolStrength = v;
        s->update();
    }
    updateImage();
    if (Tool::previewImage) {
        Tool::previewImage->toolStrength = v;
        Tool::previewImage->update();
    }
    updateMaskThumbnail();
}

void ImageArea::autoMaskChanged(bool on)
{
    Tool::autoMask = on;
    Tool::sensitivity = masksTools.autoMaskSensitivity();
}

void ImageArea::colorToolsChanged()
{
    updateCursor();
    // The overlay is switched and the picture rendered just while the pointer is over the canvas;
    // the setter itself does not repaint, hence the updateImage.
    if (rect().contains(mapFromGlobal(QCursor::pos()))) {
        setMaskOverlayHidden(pipetteChecked());
        updateImage();
    }
}
