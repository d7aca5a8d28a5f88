#pragma once

// HDRImage: the document. The fused HDR pixels (the Buffer2D<PointHDR> base)
// with the rendering parameters in force, an 8-bit render cache filled lazily
// tile by tile, the stroke buffer of the mask tools, twelve masks and their
// state. Rendering happens when pixels are asked for: a tile is rendered again
// when its stamps differ from the render version.
//
// One thread uses an image at a time; its bulk operations fan out over the pool.

#include "Core/Buffer2D.h"
#include "HDR-Engine/MaskPoint.h"
#include "HDR-Engine/Parameters.h"
#include "HDR-Engine/PointHDR.h"
#include "HDR-Engine/RenderKernel.h"
#include "Imaging/ColorRGB.h"
#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/ImageRGB.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Preset;
class PresetHistory;
class QDataStream;

class HDRImage : public Image, public Buffer2D<PointHDR> {
    Q_DECLARE_TR_FUNCTIONS(HDRImage)

public:
    using RenderPixel = ColorRGB<unsigned char, true>;

    // Takes the pixels over by move; the argument is left empty.
    HDRImage(Buffer2D<PointHDR>& pixels, bool panorama);
    // Eager scaled copy.
    HDRImage(HDRImage const& src, float scale, bool fast);
    // Lazy scaled copy: pixel tiles are resampled from src on first access.
    HDRImage(HDRImage const& src, float scale, bool fast, bool);
    ~HDRImage() override;

    HDRImage(HDRImage const&) = delete;
    HDRImage& operator=(HDRImage const&) = delete;

    // --- Image interface
    int width() const override;
    int height() const override;
    int colorFormat() const override;

    void copyToRGB32(std::function<unsigned char*(int)> rowFunction, unsigned int* lut) const override;
    void copyToRGB32(std::function<unsigned char*(int)> rowFunction,
        std::function<void(unsigned short*, int)> rowTransform) const override;
    void copyToRGB48(std::function<unsigned short*(int)> rowFunction,
        std::function<void(unsigned short*, int)> rowTransform, bool alpha) const override;
    void copyToRGB96(
        std::function<float*(int)> rowFunction, std::function<void(float*, int)> rowTransform) const override;
    void copyToRGB32(std::function<unsigned char*(int)> rowFunction, int srcX, int srcY, int width, int height,
        float scaleFactor, unsigned int* lut) const override;
    void copyToRGB32(std::function<unsigned char*(int)> rowFunction, int px, int py, int srcX, int srcY, int width,
        int height, float scaleFactor, unsigned int* lut) const override;
    void copyToRGB32(std::function<unsigned char*(int)> rowFunction, int srcX, int srcY, int width, int height,
        float scaleFactor, std::function<void(unsigned short*, int)> rowTransform) const override;
    void copyToRGB48(std::function<unsigned short*(int)> rowFunction, int srcX, int srcY, int width, int height,
        float scaleFactor, std::function<void(unsigned short*, int)> rowTransform, bool alpha) const override;
    void copyToRGB96(std::function<float*(int)> rowFunction, int srcX, int srcY, int width, int height,
        float scaleFactor, std::function<void(float*, int)> rowTransform) const override;

    void copyTo(ImageRGB<ColorRGB<unsigned char, false>>& image) const override;
    void copyTo(ImageRGB<ColorRGB<unsigned char, true>>& image) const override;
    void copyTo(ImageRGB<ColorRGB<unsigned short, false>>& image) const override;
    void copyTo(ImageRGB<ColorRGB<float, false>>& image) const override;
    void copyTo(ImageRGB<ColorRGB<unsigned char, false>>& image, float scale, bool fast) const override;
    void copyTo(ImageRGB<ColorRGB<unsigned char, true>>& image, float scale, bool fast) const override;
    void copyTo(ImageRGB<ColorRGB<unsigned short, false>>& image, float scale, bool fast) const override;
    void copyTo(ImageRGB<ColorRGB<float, false>>& image, float scale, bool fast) const override;
    void copyTo(ImageRGB<ColorRGB<unsigned char, false>>& image, int x, int y, int width, int height) const override;
    void copyTo(ImageRGB<ColorRGB<unsigned char, true>>& image, int x, int y, int width, int height) const override;
    void copyTo(ImageRGB<ColorRGB<unsigned short, false>>& image, int x, int y, int width, int height) const override;
    void copyTo(ImageRGB<ColorRGB<float, false>>& image, int x, int y, int width, int height) const override;

    void convertColorSpace(IccProfile const& from, IccProfile const& to) override;
    std::shared_ptr<Image> clone(float scale, bool fast) const override;
    std::shared_ptr<Image> lazyClone(float scale, bool fast) const override;
    // The eager scaled copy typed as HDRImage: its own pixels, masks and parameters and,
    // unlike clone, the same preset and presetHistory (the pointers are shared).
    std::shared_ptr<HDRImage> cloneHDR(float scale = 1.0f, bool fast = false) const;
    void updateAverage() override;
    void updateHistogram() override;
    Histogram const& histogram() const override;
    // Makes every tile stale.
    void update() override;
    void cropSize(int width, int height) override;
    void setIccProfile(IccProfile const& profile) override;

    // Marks the tiles under the inclusive pixel rectangle for re-rendering.
    void forceRefresh(int x0, int y0, int x1, int y1);

    // --- Parameters and mask display
    void setParameters(Parameters const& p);
    void setNeutralParameters(bool on);
    void basicParametersUpdate(bool now);
    // Recomputes the R, G, B bytes of every pixel from the base parameters.
    void updateImageForMasks();
    void updateImageForMasks(int mask);
    void setCurrentMask(int k);
    void setVisibleMask(int k);
    void hideMasks();

    // Renders the stale tiles meeting [x0, x1) x [y0, y1) into target (image-sized).
    template <class T> void updateBuffer(int x0, int y0, int x1, int y1, T& target) const;

    // --- Saving with other parameters; the image's own parameters and render
    // state are not touched.
    bool saveAsJpeg(
        QString const& path, int quality, bool storeExif, bool storeGps, bool convertToSrgb, Parameters const& p);
    bool saveAsTiff(QString const& path, bool depth8bit, bool storeExif, bool storeGps, bool convertToSrgb,
        Parameters const& p, bool temporary);
    bool save(Parameters const& p);
    // The whole image rendered with p (and the image's current mask state) into an
    // 8-bit picture carrying this image's Image fields: the bytes a save writes.
    std::unique_ptr<ImageRGB<RenderPixel>> renderForSave(Parameters const& p) const;

    // --- Pixel queries (coordinates are clipped to the image)
    // Rendered colour: R in bits 0..7, G 8..15, B 16..23; through table when not null.
    unsigned int rgbPoint(int x, int y, unsigned int* table) const;
    // Colour after white balance, colour boost and hue (the neutral conversion in neutral rendering).
    ColorRGB<float, false> color(int x, int y) const;
    // Unbalanced colour of p and the white-balance values the other layers contribute there.
    ColorRGB<float, false> wbColor(PointHDR const& p, float& t, float& k, float& tL, float& kL) const;
    // Means of the above over the 5 x 5 window around (x, y) inside the image.
    ColorRGB<float, false> wbColor(int x, int y, float& t, float& k, float& tL, float& kL) const;

    // What the kernels read, taken from the image now; the second form with other parameters.
    RenderContext renderContext() const;
    RenderContext renderContext(Parameters const& p) const;
    // The record of pixel (x, y), straight from tile storage.
    PointHDR const& pointAt(int x, int y) const { return elementOf(*this, x, y); }

    // --- Masks. Mask numbers are 1..12 (0 addresses the temporary mask byte).
    // A rectangle is (left, top, right, bottom) in pixels, right and bottom
    // inclusive; (0, 0, 0, 0) means the whole image and any other rectangle is
    // clipped to the image. Coordinates and radii are in pixels of this image;
    // a call with a non-finite coordinate, radius or gamma draws nothing. The
    // tool strength (toolStrength) and tolerances are clamped to [-1, 1] and
    // [0, 10^6]. All calls come from one thread; no operation reports an error.

    // Mean colour of the pixels of the 5 x 5 window around (x, y) inside the image.
    MaskPoint maskPoint(int x, int y) const;
    // Marks the current mask initialised; an erasing tool first fills it (inverts it).
    void initCurrentMask();
    void invertMask(int k);
    void setMaskInit(int k, bool on);
    bool isMaskInit(int k) const;
    void clearMask(int k);
    // The flags are the caller's business.
    void copyMask(int from, int to);

    // One soft dab into the stroke buffer; hardness in 0..1.
    void drawBrush(float x, float y, float radius, float hardness);
    // A radial gradient into the stroke buffer, replacing what the square around it held.
    void drawRadialGradient(float x, float y, float radius, float gamma, int left, int top, int right, int bottom);
    // Linear gradients into the temporary mask (255 at the start, 0 at the end).
    void drawLinearGradient(float x1, float y1, float x2, float y2, float gamma);
    void drawLinearGradient(
        float x1, float y1, float x2, float y2, float gamma, int left, int top, int right, int bottom);
    void drawLinearGradient(
        float x1, float y1, float x2, float y2, float gamma, MaskPoint const& point, float tolerance);
    void drawLinearGradient(float x1, float y1, float x2, float y2, float gamma, int left, int top, int right,
        int bottom, MaskPoint const& point, float tolerance);
    // A full temporary mask (or the colour weight) over the tiles meeting the rectangle.
    void fill();
    void fill(int left, int top, int right, int bottom);
    void fill(MaskPoint const& point, float tolerance);
    void fill(int left, int top, int right, int bottom, MaskPoint const& point, float tolerance);

    // Transfers of the stroke buffer; each empties the stroke tiles it consumes.
    // Temporary mask := stroke (weighted).
    void replaceTmpMask();
    void replaceTmpMask(MaskPoint const& point, float tolerance);
    // Stroke accumulated into the temporary mask.
    void updateTmpMask();
    void updateTmpMask(MaskPoint const& point, float tolerance);
    // Stroke merged straight into the current mask with the tool strength.
    void updateCurrentMask();
    void updateCurrentMask(MaskPoint const& point, float tolerance);
    // Commits the temporary mask into the current mask with the tool strength.
    void updateCurrentMaskFromTmp();
    // Discards the temporary mask.
    void clearTmpMask();

    // This image being source's shrunk fast copy at factor scale (clone(scale, true)): mask k
    // over the copy's tiles whose pixels the source rectangle reaches is made again from
    // source's mask k as the copy made it, so that it shows what a copy made now would show.
    // Tiles that change become stale; a lazy copy's tiles not yet made are left to it. True
    // when a byte changed; nothing happens (false) for another factor or size.
    bool takeMaskFrom(HDRImage const& source, float scale, int k, int left, int top, int right, int bottom);

    // Pictures. The row callback is called from pool workers, once per row, and
    // returns a row of at least width() 32-bit words (bytes for the grayscale forms).
    // Mask k as the commit would leave it, into the top byte of each word.
    void copyMaskToRGB32(int k, std::function<unsigned char*(int)> row) const;
    // Stored bytes of mask k.
    void copyMaskToGrayscale(int k, std::function<unsigned char*(int)> row) const;
    void copyCurrentMaskToGrayscale(std::function<unsigned char*(int)> row) const;

    // --- Rotation and flips. Everything stored per pixel moves with it; every tile
    // becomes stale. No edit may be pending (empty temporary mask and stroke buffer).
    // The caller keeps every other user away until the call returns.
    // A picture that the stream gives back exactly (as the engine and the readers leave
    // it) takes the stream's quantisation as part of the turn, so it still reads back
    // as it is shown. The quantisation starts each time from the picture as it was
    // before its first turn: turns do not add up, a turned picture is the same whenever
    // it comes to that orientation, and turning back gives the first one exactly. Any
    // other picture is only rearranged.
    void rotateLeft();
    void rotateRight();
    void flipHorizontal();
    void flipVertical();

    // --- HDR image stream (format version 2 written; 1 and 2 read).
    // The readers check the whole header before allocating: sizes must be
    // non-negative, both zero or both positive, and the image at most
    // maxStreamTiles whole tiles (2^31 pixels); the batch size 1..maxTilesPerBatch;
    // every batch present once with a valid first tile and planes of the tile
    // count's length. On any failure they return an empty (0 x 0) image whose
    // errorText is "Error reading image." and leave the stream's status failed
    // (ReadCorruptData unless it already showed a failure). Allocation failure
    // propagates as std::bad_alloc.
    static std::shared_ptr<HDRImage> fromStream(QDataStream& stream);
    // The old layout (format version 1, 28 planes); the pixels are normalised after reading.
    static std::shared_ptr<HDRImage> fromStream1(QDataStream& stream);
    // Writes format version 2; the caller inspects the stream's status (WriteFailed,
    // with nothing written, for an image larger than the readers accept).
    void writeToStream(QDataStream& stream) const;
    // In-memory forms (data stream version 17). fromArray never throws: a failure
    // gives the empty image carrying its errorText ("Out of memory." when
    // allocation failed). writeToArray replaces the array's content and returns
    // false when the stream could not be written or memory ran out.
    static std::shared_ptr<HDRImage> fromArray(QByteArray& array);
    bool writeToArray(QByteArray& array) const;
    // True when writing and reading the stream gives back every stored field exactly.
    bool streamKeepsPixels() const;
    // Applies the stream coder's quantisation in place, so that writing and reading
    // reproduce the image exactly. Pads edge tiles by replicating the last column and row.
    void normalizeForCompressing();

    // --- Project files (defined in Presets/ProjectFile.cpp, which knows the preset
    // types). saveObx keeps the path, a deep copy of the preset and the history; the
    // previous file is replaced only by a complete write. fromFile never returns null:
    // a failure gives the empty image carrying its errorText.
    bool saveObx(QString const& path, std::shared_ptr<Preset> const& preset,
        std::shared_ptr<PresetHistory> const& history, std::shared_ptr<HDRImage> const& preview);
    static std::shared_ptr<HDRImage> fromFile(QString const& path);

    static constexpr int maxStreamTiles = 1 << 21;
    static constexpr int maxTilesPerBatch = 64;

    // --- Members
    int formatVersion = 2;
    mutable ImageRGB<RenderPixel> renderCache;
    Buffer2D<unsigned char> strokeBuffer;
    mutable int renderVersion = 1;
    Parameters parameters = Parameters::neutral();
    bool neutralRendering = false;
    float iccSaturationFactor = 1.0f;
    float colorBoost = 0.0f;
    float shadowLift = 0.0f;
    bool panoramaMode = false;
    int currentMask = 0;
    float toolStrength = 0.0f;
    bool imageForMasksStale = true;
    int visibleMask = -1;
    std::vector<bool> maskInit = std::vector<bool>(13, false);
    std::shared_ptr<Preset> preset;
    std::shared_ptr<PresetHistory> presetHistory;

    // How the current mask shows over the 8-bit display copies (copyToRGB32 through a table):
    // the overlay switch, a suppression for the moment, and the colour (1 green, 2 red).
    // The canvas sets it on the images it shows; copies do not take it over.
    struct MaskOverlay {
        bool visible = false;
        bool hidden = false;
        int color = 1;
    };
    MaskOverlay maskOverlay;

private:
    void copyState(HDRImage const& src);
    // Clips a mask rectangle to the image ((0, 0, 0, 0) = the whole image); false when nothing is left.
    bool maskRectangle(int& left, int& top, int& right, int& bottom) const;
    template <bool Selective>
    void drawLinearGradient_(float x1, float y1, float x2, float y2, float gamma, int left, int top, int right,
        int bottom, MaskPoint point, float tolerance);
    template <bool Selective> void fill_(int left, int top, int right, int bottom, MaskPoint point, float tolerance);
    template <bool Selective> void replaceTmpMask_(MaskPoint point, float tolerance);
    template <bool Selective> void updateTmpMask_(MaskPoint point, float tolerance);
    template <bool Selective> void updateCurrentMask_(MaskPoint point, float tolerance);
    enum class Turn { Left, Right, Horizontal, Vertical };
    void turn(Turn how);
    void rotateRecords(bool left);
    // The stream's quantisation across turns (HDRImageRotation.cpp): the 16-bit fields in the
    // orientation in which they were last exact, how that orientation lies in the current one,
    // and a fingerprint of the fields the last turn left.
    struct Fields {
        uint16_t Y, Cr, Cb, layer0, layer1, layer2, detail;
        static Fields of(const PointHDR& p) { return { p.Y, p.Cr, p.Cb, p.layer0, p.layer1, p.layer2, p.detail }; }
        void into(PointHDR& p) const
        {
            p.Y = Y;
            p.Cr = Cr;
            p.Cb = Cb;
            p.layer0 = layer0;
            p.layer1 = layer1;
            p.layer2 = layer2;
            p.detail = detail;
        }
    };
    struct TurnBase {
        // The fields tile by tile: coded (fieldPlaneCount slots per tile), or as they are (1024
        // per tile) when the picture was known to be exact; both null when there is no base.
        std::unique_ptr<unsigned char[]> codes;
        std::unique_ptr<Fields[]> fields;
        int width = 0;
        int height = 0;
        bool transposed = false;
        bool mirrorX = false;
        bool mirrorY = false;
        uint64_t fingerprint = 0;
        bool held() const { return codes || fields; }
    };
    TurnBase turnBase;
    // The fingerprint of the fields as the stream's normalisation last left them: a picture
    // that still has it is exact, which spares its first turn the coding of the base.
    bool normalizedKnown = false;
    uint64_t normalizedFingerprint = 0;
    bool holdTurnBase();
    void quantiseTurned();
    // Base tile t's fields into the records of tile (the other fields are left as they are).
    void baseTile(int t, PointHDR* tile) const;
    uint64_t fieldFingerprint() const;
    // The turn into the turned tile grid in the picture's own block, tile by tile on all
    // cores; false (nothing changed) when its spare tiles do not fit in memory or the picture
    // is not held in whole tiles.
    bool turnIntoNewBlock(Turn how);
    static std::shared_ptr<HDRImage> readStream(QDataStream& stream, bool oldLayout);
    bool overlayOn() const;
    template <class T> void renderWhole(ImageRGB<T>& target) const;
    // Checks the source region of a copy at scale s (name for the message) and brings the
    // cache tiles under it up to date; false when the region is empty.
    bool renderRegion(const char* name, int srcX, int srcY, int width, int height, float s) const;
    // Renders the pixel tile (tx, ty) into d unless both already carry version.
    template <class Pixel>
    void renderTile(RenderContext const& context, int version, int tx, int ty, TileBuffer<Pixel>& d) const;
    // Brings the pixel tiles under [x0, x1) x [y0, y1) of a lazy copy up to date.
    void loadSourceTiles(int x0, int y0, int x1, int y1) const;
};

extern template void HDRImage::updateBuffer(int, int, int, int, ImageRGB<ColorRGB<unsigned char, false>>&) const;
extern template void HDRImage::updateBuffer(int, int, int, int, ImageRGB<ColorRGB<unsigned char, true>>&) const;
extern template void HDRImage::updateBuffer(int, int, int, int, ImageRGB<ColorRGB<unsigned short, false>>&) const;
extern template void HDRImage::updateBuffer(int, int, int, int, ImageRGB<ColorRGB<float, false>>&) const;
