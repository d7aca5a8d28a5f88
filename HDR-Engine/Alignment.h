#pragma once

// Exposure alignment of a bracketed series.
//
// alignImages sorts the series darkest first, warps every exposure after the first
// onto its darker neighbour (already warped itself) and crops all of them to the
// area they all cover. An exposure moves by four corner displacements interpolated
// bilinearly over the frame, found coarse to fine on a pyramid of 16-bit grey
// images, one 3 x 3 step per corner and iteration, scored by sums of absolute
// differences weighted towards each corner. The grey image being aligned is first
// given its neighbour's brightness distribution (matching by rank). Aligner does
// the work for one call.

#include "Core/Buffer2D.h"
#include "HDR-Engine/RankHistograms.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

class Image;

// Works in place on images. Fewer than two images (three with firstIsRaw, whose
// first two are one shot) are left as they are. Once isCurrent() answers false it
// returns at once without an exception: the list is sorted and holds the exposures
// warped so far, uncropped. When the common area would keep less than half of the
// width or the height, the series is left sorted but unaligned and uncropped.
// Warped exposures are new image objects: the images handed in are never changed.
// A series it cannot align (mixed or unsupported pixel formats, different sizes,
// too large) throws std::runtime_error with a translated text before anything is
// changed; allocation failures throw std::bad_alloc. progress may be null.
void alignImages(std::vector<std::shared_ptr<Image>>& images, bool firstIsRaw, std::function<bool()> const& isCurrent,
    float* progress);

class Aligner {
public:
    // dx, dy of the top-left, top-right, bottom-right and bottom-left corners (full
    // resolution pixels: the corner of the aligned image shows the point corner +
    // (dx, dy) of the unaligned one), then the left, right, top and bottom margins
    // (borders without real content, left out of the comparison).
    using Coordinates = std::array<int, 12>;
    enum Field {
        TopLeftX = 0,
        TopLeftY,
        TopRightX,
        TopRightY,
        BottomRightX,
        BottomRightY,
        BottomLeftX,
        BottomLeftY,
        Left,
        Right,
        Top,
        Bottom
    };
    struct Extents {
        int left, right, top, bottom;
    };

    Aligner(int width, int height, std::function<bool()> const& isCurrent, float* progress);
    Aligner(const Aligner&) = delete;
    Aligner& operator=(const Aligner&) = delete;

    void alignImages(std::vector<std::shared_ptr<Image>>& images, bool firstIsRaw);

    // Fills the reference and source greys of a pair and matches the image to the
    // reference.
    template <class T> void convertToGrayscale(Buffer2D<T> const& reference, Buffer2D<T> const& image);
    // Pyramid search of the source grey against the reference grey; raises the
    // reference record's margins. Levels above the finest compare box-reduced
    // greys, the work grey being the reduced source warped at the reduced size.
    Coordinates alignment(Coordinates& reference);
    // One 3 x 3 step of the four corners at one level; a corner whose region compares
    // no pixel does not move.
    Coordinates findAlignment(Buffer2D<unsigned short> const& reference, Buffer2D<unsigned short> const& image,
        int scale, int left, int right, int top, int bottom, float& bestTopLeft, float& bestTopRight,
        float& bestBottomRight, float& bestBottomLeft) const;

    static Buffer2D<unsigned short> resize(Buffer2D<unsigned short> const& buffer, int factor);
    // Warps source into target (same size); pixels that would come from outside
    // keep target's values.
    static void align(
        Buffer2D<unsigned short> const& source, Buffer2D<unsigned short>& target, Coordinates const& coordinates);
    // The colour form: target holds a copy of source; sharpened afterwards unless
    // the record is a pure translation.
    template <class T>
    static void align(Buffer2D<T> const& source, Buffer2D<T>& target, Coordinates const& coordinates);
    template <class T> static void unsharpMask(Buffer2D<T>& image);
    template <class T>
    std::shared_ptr<Image> cropImage(Buffer2D<T> const& image, int left, int right, int top, int bottom);

    static bool isIdentity(Coordinates const& c);
    static Extents extents(Coordinates const& c);

    // The matched greys of the current pair (8192..65535).
    unsigned short referenceGrey(int x, int y) const { return referenceGrey_[index(x, y)]; }
    unsigned short sourceGrey(int x, int y) const { return sourceGrey_[index(x, y)]; }

    // A grey image in rows, width values each.
    struct Plane {
        const unsigned short* data;
        int width;
        int height;
    };

private:
    size_t index(int x, int y) const { return size_t(y) * size_t(imageWidth_) + size_t(x); }
    void step();
    template <class T>
    std::shared_ptr<Image> warped(std::shared_ptr<Image> const& image, Coordinates const& coordinates);
    Coordinates findStep(
        Plane reference, Plane image, int scale, int left, int right, int top, int bottom, float* best) const;

    int imageWidth_;
    int imageHeight_;
    // Greys in rows; the work grey is the source warped during the finest level.
    std::vector<unsigned short> referenceGrey_;
    std::vector<unsigned short> workGrey_;
    std::vector<unsigned short> sourceGrey_;
    RankHistograms histograms_;
    float* progress_;
    float progressStep_ = 0.0f;
    std::function<bool()> const& isCurrent_;
};
