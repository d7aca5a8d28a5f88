#pragma once

// The canvas: the image view of the document with the four mask tools. Holds the document's
// full image and its preview copy (the view holds the shown image), applies parameters to all
// three, reads out the colour under the pointer, picks the white balance with a magnifier,
// routes the mouse to the view (pan, zoom click) or to the chosen mask tool, and takes dropped
// image files. The mask commands of the masks panel arrive through its listeners
// (ImageAreaMasks.cpp). Keeps the mask overlay (switch, colour, a suppression for the moment)
// and gives it to the images it shows. GUI thread only.

#include "Editor/ColorTools.h"
#include "Editor/ImageScrollArea.h"
#include "Editor/MaskTools.h"
#include "Editor/MasksTools.h"

#include <QCursor>
#include <QStringList>

#include <functional>

struct Parameters;

class ImageArea : public ImageScrollArea,
                  public MaskTools::Brush,
                  public MaskTools::Fill,
                  public MaskTools::RadialGradient,
                  public MaskTools::LinearGradient {
    Q_OBJECT
public:
    explicit ImageArea(QWidget* parent = nullptr);
    ~ImageArea() override;

    void setImage(std::shared_ptr<HDRImage> const& full, std::shared_ptr<HDRImage> const& preview);
    void clearImage();
    // Lets go of the picture like clearImage while the canvas goes on showing its last frame.
    void holdLastFrame();
    void setParameters(Parameters const& parameters, bool preview, bool recompute);
    void setNeutralParameters(bool on);
    // Key presses and releases that the main window forwards. A press of N or F is taken only
    // while no text, spin or slider control has the keyboard focus (that control gets the key).
    void keyPress(int key);
    void keyRelease(int key);
    void setDragDropEnabled(bool on) { dragDropEnabled = on; }
    // Repaints the masks panel and finishes every tool: a pending gradient and a stroke or
    // fill the mouse still holds are merged, or thrown away with discard.
    void finalizeTools(bool discard);
    void updateCurrentColor();
    void updateCursor();

    // Tool hooks that stay public as the widget's own: re-render and repaint at once, repaint
    // at once, the cursor over the picture.
    void updateImage() override;
    void repaint() override;
    void setCursor(QCursor const& cursor) override;

    void setColorTools(ColorTools const& tools);
    void setMasksTools(MasksTools const& tools);

    // The mask overlay: the overlay switch, its colour (1 green, 2 red) and a suppression
    // while a popup, a panel or the pipette wants the picture without it. The setters do not
    // repaint; their callers do.
    void setMasksVisible(bool visible);
    void setMasksColor(int color);
    void setMaskOverlayHidden(bool hidden);
    HDRImage::MaskOverlay const& maskOverlay() const { return overlay; }

    // Mask operations run by the listeners.
    void newMask(int slot);
    void duplicateMask(int source, int target);
    void invertMask(int slot);
    void clearMask(int slot);
    void removeMask(int slot);
    void maskChanged(int slot, int previous);
    void visibleMaskChanged(int slot);
    void masksToolsChanged(MasksTools::Tools const& tool);
    void brushParametersChanged(int size, float hardness);
    void opacityChanged(float opacity);
    void autoMaskChanged(bool on);
    void colorToolsChanged();

    std::shared_ptr<HDRImage> const& document() const { return Tool::fullImage; }
    std::shared_ptr<HDRImage> const& preview() const { return Tool::previewImage; }
    std::shared_ptr<HDRImage> shown() const { return std::static_pointer_cast<HDRImage>(shownImage); }
    bool isFrozen() const { return frozen; }
    bool isPanMode() const { return panMode; }
    // The full-image pixel under point p of this widget; false where the picture is not drawn.
    bool pixelUnder(QPoint const& p, QPoint* pixel) const;
    QCursor const& pipette() const { return pipetteCursor; }

signals:
    void dropFiles(QStringList files);
    void setNeutralPreset(bool state);
    void parametersChanged();
    void thumbnailChanged();
    void currentColorChanged(QColor color, bool valid);
    // The colour under the pointer as the hue and luminance charts mark it, while the picture's
    // own adjustments are edited (no mask current); visible false when the pointer left it.
    void chartColorChanged(bool visible, ColorRGB<float, false> colour);
    void maskChanged();
    // Answers whether a drop may be taken now.
    bool dragEnter();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void imageResizingEvent() override;
    void imageResizedEvent(std::shared_ptr<Image> const& image) override;

    // Tool hooks.
    QRect imageRect() const override;
    QRect visibleImageRect() const override;
    QRect visibleSourceRect() const override;
    QPointF mapToImage(QPointF const& p) const override;
    QPointF mapToSource(QPointF const& p) const override;
    QPointF mapFromSource(QPointF const& p) const override;
    float scale() const override;
    float sourceScale() const override;
    void updateMaskThumbnail() override;
    void maskUpdated() override;

private:
    // The tools and the colour readout let go of the picture the canvas has released.
    void releaseImage();
    bool pipetteChecked() const;
    // Gives the overlay to the full, shown and preview images.
    void applyMaskOverlay();
    bool maskSelected() const;
    bool fullIsApart() const;
    // Finishes the tools, runs edit on the shown image, on the preview and the full image when
    // they are other objects than it, then refreshes the thumbnail and the picture.
    void editMask(bool discard, std::function<void(HDRImage&)> const& edit);
    // The full-image pixel under a canvas point, clipped to the picture.
    QPoint pixelAt(QPoint const& p) const;
    void forgetLostReleases(QMouseEvent* event);
    bool keyForCanvas() const;
    // A press that a tool took and the mouse still holds.
    bool gestureHeld() const;
    // Before a key acts, a held gesture ends: Escape throws it away, any other key but a
    // modifier (Shift snaps a gradient) finishes it.
    void finishHeldGesture(int key);
    bool pointerOver() const;
    void paintMagnifier(QPainter& painter, QPoint const& p);
    // The chosen tool's handlers; false when no tool is chosen.
    bool toolPress(QMouseEvent* event);
    void toolMove(QMouseEvent* event);
    void toolRelease(QMouseEvent* event);
    void toolPaint();
    QCursor toolCursor() const;

    ColorTools colorTools;
    MasksTools masksTools;
    HDRImage::MaskOverlay overlay;
    QCursor pipetteCursor;
    bool dragDropEnabled = true;
    bool toolPressed = false;
    bool pointerInside = false;
    bool neutralHeld = false;
    bool frozen = false;
    bool neutralByKey = false;
};
