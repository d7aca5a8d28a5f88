#pragma once

// ImageRGB<P>: an RGB picture over the pixel type P (one of the four ColorRGB
// instances). It is at once the Buffer2D of its pixels (first base) and an Image
// (second base) and adds no field of its own. Code that needs the pixels reads
// colorFormat() and uses the image as the Buffer2D of that pixel type.
//
// The four instances are compiled once, in ImageRGB.cpp.

#include "Core/Buffer2D.h"
#include "Imaging/ColorRGB.h"
#include "Imaging/Image.h"

#include <functional>
#include <memory>

template <class P> struct PixelFormatOf;
template <> struct PixelFormatOf<ColorRGB<unsigned char, false>> {
    static constexpr int value = RGB24;
};
template <> struct PixelFormatOf<ColorRGB<unsigned char, true>> {
    static constexpr int value = RGB32;
};
template <> struct PixelFormatOf<ColorRGB<unsigned short, false>> {
    static constexpr int value = RGB48;
};
template <> struct PixelFormatOf<ColorRGB<float, false>> {
    static constexpr int value = RGB96;
};

template <class P> class ImageRGB : public Buffer2D<P>, public Image {
public:
    using Pixel = P;

    // Pixels not initialised; default Image part.
    ImageRGB(int width, int height);
    // Takes over the source's storage; the Image part is copied (the source keeps its own).
    ImageRGB(ImageRGB&& image);
    // The source's whole, region or scaled copy into this image's format; Image part copied.
    explicit ImageRGB(Image const& image);
    ImageRGB(Image const& image, int x, int y, int width, int height);
    ImageRGB(Image const& image, float scale, bool fast);
    // Lazy scaled copy: each tile is computed from the source's tiles on first access.
    ImageRGB(ImageRGB const& image, float scale, bool fast, bool);
    // Filled row by row from 32-bit pixel words (0x??RRGGBB, native byte order).
    ImageRGB(std::function<unsigned char const*(int)> rows, int width, int height);
    // Filled from 16-bit or float R, G, B samples; alpha: four samples per pixel, the fourth skipped.
    ImageRGB(std::function<unsigned short const*(int)> rows, int width, int height, bool alpha);
    ImageRGB(std::function<float const*(int)> rows, int width, int height, bool alpha);

    ImageRGB(ImageRGB const&) = delete;
    ImageRGB& operator=(ImageRGB const&) = delete;

    ~ImageRGB() override;

    int width() const override { return this->width_; }
    int height() const override { return this->height_; }
    int colorFormat() const override { return PixelFormatOf<P>::value; }
    void updateAverage() override;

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
    void updateHistogram() override;
    void update() override { }
    // Shrinks the visible size; storage and tile grid stay.
    void cropSize(int width, int height) override
    {
        this->width_ = width;
        this->height_ = height;
    }

private:
    template <class Q> void copyToImage(ImageRGB<Q>& image) const;
    template <class Q> void copyToImage(ImageRGB<Q>& image, float scale, bool fast) const;
    template <class Q> void copyToImage(ImageRGB<Q>& image, int x, int y, int width, int height) const;
    template <class S> void fillFromRows(std::function<S const*(int)>& rows, int width, int height, int stride);
};

namespace Detail {

// Widens each row of pixels to packed 16-bit R, G, B, applies transform to it in
// place (an empty transform changes nothing) and narrows the row back, on all cores.
template <class P>
void transformPixels(Buffer2D<P>& buffer, std::function<void(unsigned short*, int)> const& transform);

extern template void transformPixels(
    Buffer2D<ColorRGB<unsigned char, false>>&, std::function<void(unsigned short*, int)> const&);
extern template void transformPixels(
    Buffer2D<ColorRGB<unsigned char, true>>&, std::function<void(unsigned short*, int)> const&);
extern template void transformPixels(
    Buffer2D<ColorRGB<unsigned short, false>>&, std::function<void(unsigned short*, int)> const&);
extern template void transformPixels(
    Buffer2D<ColorRGB<float, false>>&, std::function<void(unsigned short*, int)> const&);

} // namespace Detail

extern template class ImageRGB<ColorRGB<unsigned char, false>>;
extern template class ImageRGB<ColorRGB<unsigned char, true>>;
extern template class ImageRGB<ColorRGB<unsigned short, false>>;
extern template class ImageRGB<ColorRGB<float, false>>;
