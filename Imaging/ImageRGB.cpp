/*
 * Keeps the pixels of one image in 32 x 32 tiles and converts them between four pixel types on the
 * way in, from one image to another, and on the way out to caller-supplied rows. Constructors fill
 * the tiles from another image or from a row function; the copies and exports then read them,
 * mostly row by row on the parallel loop. A lazily filled clone holds tiles that may not be
 * computed yet, so each path that reads pixels first calls presentTiles for the area it needs.
 * Colour transforms run on 16-bit or float scratch rows, one per worker, so that threads share no
 * buffer.
 */
#include "Imaging/ImageRGB.h"

#include "Core/Assert.h"
#include "Core/Parallel.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using RGB24Pixel = ColorRGB<unsigned char, false>;
using RGB48Pixel = ColorRGB<unsigned short, false>;
using RGB96Pixel = ColorRGB<float, false>;

// Sample conversions of the row exports: to an 8-bit component, a 16-bit sample
// and a float sample. Float products keep their low bits, without clamping.
struct ExportSample {
    static unsigned to8(unsigned char v) { return v; }
    // Rounds to the nearest 8-bit step: 128 gives 256 / 257 = 0, 129 gives 257 / 257 = 1, and
    // 65535 gives 255, so the result never exceeds a byte.
    static unsigned to8(unsigned short v) { return (unsigned(v) + 128) / 257; }
    // The mask keeps the component within its byte, since callers shift three of them into one
    // word or table index. A product of 257 therefore becomes 1, not 255.
    static unsigned to8(float v) { return unsigned(truncToInt(v * 255.0f)) & 255u; }
    // 257 is 65535 / 255, so 0 and 255 map exactly to the ends of the 16-bit range, and to8 takes
    // each widened value back to where it started.
    static unsigned short to16(unsigned char v) { return (unsigned short)(v * 257); }
    static unsigned short to16(unsigned short v) { return v; }
    static unsigned short to16(float v) { return (unsigned short)(truncToInt(v * 65535.0f)); }
    static float toF(unsigned char v) { return float(v) / 255.0f; }
    static float toF(unsigned short v) { return float(v) / 65535.0f; }
    static float toF(float v) { return v; }
};

// Widening to 16 bits before a colour transform and narrowing back after it.
template <class P> struct TransformSample;
// Narrowing rounds to nearest, so a sample that the transform leaves alone comes back unchanged:
// 200 widens to 51400, and (51400 + 128) / 257 is 200 again.
template <> struct TransformSample<ColorRGB<unsigned char, false>> {
    static unsigned short widen(unsigned char v) { return (unsigned short)(v * 257); }
    static void narrow(ColorRGB<unsigned char, false>& p, const unsigned short* s)
    {
        p.r = (unsigned char)((s[0] + 128) / 257);
        p.g = (unsigned char)((s[1] + 128) / 257);
        p.b = (unsigned char)((s[2] + 128) / 257);
    }
};
// Narrowing truncates here, unlike the three-byte pixel: 65534 gives 254, where rounding would
// give 255. Untransformed samples still survive, being exact multiples of 257. The spare byte is
// cleared, whatever it held before.
template <> struct TransformSample<ColorRGB<unsigned char, true>> {
    static unsigned short widen(unsigned char v) { return (unsigned short)(v * 257); }
    static void narrow(ColorRGB<unsigned char, true>& p, const unsigned short* s)
    {
        p.r = (unsigned char)(s[0] / 257);
        p.g = (unsigned char)(s[1] / 257);
        p.b = (unsigned char)(s[2] / 257);
        p.spare = 0;
    }
};
template <> struct TransformSample<ColorRGB<unsigned short, false>> {
    static unsigned short widen(unsigned short v) { return v; }
    static void narrow(ColorRGB<unsigned short, false>& p, const unsigned short* s)
    {
        p.r = s[0];
        p.g = s[1];
        p.b = s[2];
    }
};
// A float image also passes through 16 bits, so after a transform its samples are multiples of
// 1/65535 from 0 to 1; finer steps are lost.
template <> struct TransformSample<ColorRGB<float, false>> {
    static unsigned short widen(float v) { return (unsigned short)(truncToInt(v * 65535.0f)); }
    static void narrow(ColorRGB<float, false>& p, const unsigned short* s)
    {
        p.r = float(s[0]) / 65535.0f;
        p.g = float(s[1]) / 65535.0f;
        p.b = float(s[2]) / 65535.0f;
    }
};

// One source row of a region export: destination column i reads source column
// (int)((srcX + i) * scaleFactor) straight from tile memory.
template <class P> struct SourceRow {
    // First tile of the tile row that holds the source row; the column picks the tile from there.
    const TileBuffer<P>* row;
    // Index of the source row's first pixel inside a tile, a multiple of 32.
    int offset;
    int srcX;
    float scaleFactor;

    SourceRow(const Buffer2D<P>& buffer, int sy, int srcX, float scaleFactor)
        : row(buffer.tiles_.get() + (sy >> 5) * buffer.tilesX_)
        , offset((sy & 31) << 5)
        , srcX(srcX)
        , scaleFactor(scaleFactor)
    {
    }
    // Nearest lower source column, without interpolation: a factor of 2 skips every other column,
    // 0.5 reads each one twice. Column 70 is tile 2, column 6; with offset 192 that is element
    // 198. The OR works as an addition because the low five bits of offset are zero.
    const P& operator[](int i) const
    {
        const int sx = (int)(float(srcX + i) * scaleFactor);
        return row[sx >> 5].data[offset | (sx & 31)];
    }
};

// Copies the bytes instead of storing through a uint32_t pointer, so the caller's row needs no
// particular alignment.
inline void storeWord(unsigned char* d, int i, uint32_t word)
{
    std::memcpy(d + 4 * size_t(i), &word, 4);
}

// Packs an opaque pixel: 1, 2, 3 gives 0xFF010203. Each component must be at most 255, or it would
// spill into its neighbour.
inline uint32_t exportWord(unsigned r, unsigned g, unsigned b)
{
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Brings the tiles of [x0, x1) x [y0, y1) of a lazily filled image up to date.
template <class P> void presentTiles(const ImageRGB<P>& image, int x0, int y0, int x1, int y1)
{
    // Bounds are half-open, so an empty area ends here, as does an image whose tiles were filled
    // when it was built.
    if (!image.lazy_ || x0 >= x1 || y0 >= y1)
        return;
    // Exports are const for their callers, yet filling a lazy image writes its tiles, hence the
    // cast. Callers do this before their parallel loop starts, so that the loop's workers only
    // read tiles.
    const_cast<ImageRGB<P>&>(image).updateTiles(x0, y0, x1, y1, image.width(), image.height());
}

// Checks of every region export; px and py are 0 except in the scroll-strip form.
#define CHECK_REGION(function)                                                                                         \
    do {                                                                                                               \
        CORE_CHECK(width >= 0, function, "Imaging/ImageRGB");                                                          \
        CORE_CHECK(height >= 0, function, "Imaging/ImageRGB");                                                         \
        CORE_CHECK((int)(srcX * scaleFactor) >= 0 && (int)((srcX + width) * scaleFactor) <= this->width(), function,   \
            "Imaging/ImageRGB");                                                                                       \
        CORE_CHECK((int)(srcY * scaleFactor) >= 0 && (int)((srcY + height) * scaleFactor) <= this->height(), function, \
            "Imaging/ImageRGB");                                                                                       \
        CORE_CHECK(px >= 0, function, "Imaging/ImageRGB");                                                             \
        CORE_CHECK(py >= 0, function, "Imaging/ImageRGB");                                                             \
        CORE_CHECK(scaleFactor > 0.0f, function, "Imaging/ImageRGB");                                                  \
        CORE_CHECK(px >= width || py >= height || (int)((srcX + width - 1) * scaleFactor) < this->width(), function,   \
            "Imaging/ImageRGB");                                                                                       \
        CORE_CHECK(px >= width || py >= height || (int)((srcY + height - 1) * scaleFactor) < this->height(), function, \
            "Imaging/ImageRGB");                                                                                       \
        CORE_CHECK(static_cast<bool>(rowFunction), function, "Imaging/ImageRGB");                                      \
    } while (false)

} // namespace

// ---------------------------------------------------------------------------
// Construction

template <class P>
ImageRGB<P>::ImageRGB(int width, int height)
    : Buffer2D<P>(width, height)
{
}

// Takes over the pixel buffer but copies the Image part, which is passed on as a const reference.
template <class P>
ImageRGB<P>::ImageRGB(ImageRGB&& image)
    : Buffer2D<P>(std::move(static_cast<Buffer2D<P>&>(image)))
    , Image(static_cast<const Image&>(image))
{
}

// Converts from an image of any of the pixel types. The buffer is allocated at the source's size
// first, because copyTo writes into existing tiles.
template <class P>
ImageRGB<P>::ImageRGB(Image const& image)
    : Buffer2D<P>(image.width(), image.height())
    , Image(image)
{
    // The source knows its own pixel type and the type of *this selects the overload, so both ends
    // of the conversion are typed without a switch.
    image.copyTo(*this);
}

template <class P>
ImageRGB<P>::ImageRGB(Image const& image, int x, int y, int width, int height)
    : Buffer2D<P>(width, height)
    , Image(image)
{
    image.copyTo(*this, x, y, width, height);
}

// The scaled size is truncated: a width of 101 at scale 0.5 gives 50 columns, and a side whose
// product is below 1 becomes 0.
template <class P>
ImageRGB<P>::ImageRGB(Image const& image, float scale, bool fast)
    : Buffer2D<P>((int)(float(image.width()) * scale), (int)(float(image.height()) * scale))
    , Image(image)
{
    image.copyTo(*this, scale, fast);
}

// Builds the lazy clone. The unnamed last parameter only tells this constructor from the filling
// one above. The Image part is default-constructed here, not taken from the source.
template <class P>
ImageRGB<P>::ImageRGB(ImageRGB const& image, float scale, bool fast, bool)
    : Buffer2D<P>((int)(float(image.width()) * scale), (int)(float(image.height()) * scale))
{
    // The cast selects LazyBuffer2D's copyTo in place of ImageRGB's own overloads, which would
    // bring the whole source up to date and copy it through Buffer2D.
    static_cast<const LazyBuffer2D<P>&>(image).copyTo(*this, scale, fast);
    // From here on presentTiles no longer returns early for this image, so readers have their
    // tiles updated before use.
    this->lazy_ = true;
}

// Asks for the rows in order, from 0 down, on the calling thread, so a row function may decode
// sequentially and reuse one buffer. A null row ends the filling without an error; the remaining
// rows stay as the buffer's constructor left them. stride counts samples per source pixel and
// matters only for 16-bit and float rows; 8-bit rows take four bytes a pixel.
template <class P>
template <class S>
void ImageRGB<P>::fillFromRows(std::function<S const*(int)>& rows, int width, int height, int stride)
{
    CORE_CHECK(width >= 0, "ImageRGB", "Imaging/ImageRGB");
    CORE_CHECK(height >= 0, "ImageRGB", "Imaging/ImageRGB");
    for (int y = 0; y < height; ++y) {
        const S* row = rows(y);
        if (!row)
            return;
        for (int x = 0; x < width; ++x) {
            P& d = elementOf(*this, x, y);
            if constexpr (std::is_same<S, unsigned char>::value) {
                uint32_t word;
                // A pixel is read as one native 32-bit word with red in bits 16 to 23: 0xFF102030
                // gives r = 0x10, g = 0x20, b = 0x30. The top byte is ignored.
                std::memcpy(&word, row + 4 * size_t(x), 4);
                const RGB24Pixel s { (unsigned char)(word >> 16), (unsigned char)(word >> 8), (unsigned char)word };
                ElementConversion<RGB24Pixel, P>::convert(s, d);
            } else {
                // With a stride of 4 the fourth sample is stepped over, so source alpha is
                // dropped.
                const S* v = row + size_t(stride) * size_t(x);
                const ColorRGB<S, false> s { v[0], v[1], v[2] };
                ElementConversion<ColorRGB<S, false>, P>::convert(s, d);
            }
        }
    }
}

// Rows hold 32-bit words, not packed three-byte pixels.
template <class P>
ImageRGB<P>::ImageRGB(std::function<unsigned char const*(int)> rows, int width, int height)
    : Buffer2D<P>(width, height)
{
    fillFromRows(rows, width, height, 4);
}

// alpha describes the source layout only, four samples a pixel instead of three; the image itself
// stores no alpha.
template <class P>
ImageRGB<P>::ImageRGB(std::function<unsigned short const*(int)> rows, int width, int height, bool alpha)
    : Buffer2D<P>(width, height)
{
    fillFromRows(rows, width, height, alpha ? 4 : 3);
}

template <class P>
ImageRGB<P>::ImageRGB(std::function<float const*(int)> rows, int width, int height, bool alpha)
    : Buffer2D<P>(width, height)
{
    fillFromRows(rows, width, height, alpha ? 4 : 3);
}

template <class P> ImageRGB<P>::~ImageRGB() = default;

// ---------------------------------------------------------------------------
// Typed copies, clones

template <class P> template <class Q> void ImageRGB<P>::copyToImage(ImageRGB<Q>& image) const
{
    // Buffer2D's copy is handed the tiles as they are, so a lazy source has to be complete first.
    presentTiles(*this, 0, 0, this->width_, this->height_);
    Buffer2D<P>::copyTo(static_cast<Buffer2D<Q>&>(image));
}

template <class P> template <class Q> void ImageRGB<P>::copyToImage(ImageRGB<Q>& image, float scale, bool fast) const
{
    // The whole source is brought up to date, even when the scaled copy is small.
    presentTiles(*this, 0, 0, this->width_, this->height_);
    Buffer2D<P>::copyTo(static_cast<Buffer2D<Q>&>(image), scale, fast);
}

template <class P>
template <class Q>
void ImageRGB<P>::copyToImage(ImageRGB<Q>& image, int x, int y, int width, int height) const
{
    // The test guards only the tile update. A region that is empty or reaches outside the image is
    // still passed on to Buffer2D's copyTo, so its outcome is decided there.
    if (x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= this->width_ && y + height <= this->height_)
        presentTiles(*this, x, y, x + width, y + height);
    Buffer2D<P>::copyTo(static_cast<Buffer2D<Q>&>(image), x, y, width, height);
}

// A member template cannot be virtual, so each form of copyTo is spelled out for the four
// destination types and forwards to copyToImage. A new pixel type needs an overload in all three
// groups.
template <class P> void ImageRGB<P>::copyTo(ImageRGB<ColorRGB<unsigned char, false>>& image) const
{
    copyToImage(image);
}
template <class P> void ImageRGB<P>::copyTo(ImageRGB<ColorRGB<unsigned char, true>>& image) const
{
    copyToImage(image);
}
template <class P> void ImageRGB<P>::copyTo(ImageRGB<ColorRGB<unsigned short, false>>& image) const
{
    copyToImage(image);
}
template <class P> void ImageRGB<P>::copyTo(ImageRGB<ColorRGB<float, false>>& image) const
{
    copyToImage(image);
}
template <class P>
void ImageRGB<P>::copyTo(ImageRGB<ColorRGB<unsigned char, false>>& image, float scale, bool fast) const
{
    copyToImage(image, scale, fast);
}
template <class P>
void ImageRGB<P>::copyTo(ImageRGB<ColorRGB<unsigned char, true>>& image, float scale, bool fast) const
{
    copyToImage(image, scale, fast);
}
template <class P>
void ImageRGB<P>::copyTo(ImageRGB<ColorRGB<unsigned short, false>>& image, float scale, bool fast) const
{
    copyToImage(image, scale, fast);
}
template <class P> void ImageRGB<P>::copyTo(ImageRGB<ColorRGB<float, false>>& image, float scale, bool fast) const
{
    copyToImage(image, scale, fast);
}
template <class P>
void ImageRGB<P>::copyTo(ImageRGB<ColorRGB<unsigned char, false>>& image, int x, int y, int width, int height) const
{
    copyToImage(image, x, y, width, height);
}
template <class P>
void ImageRGB<P>::copyTo(ImageRGB<ColorRGB<unsigned char, true>>& image, int x, int y, int width, int height) const
{
    copyToImage(image, x, y, width, height);
}
template <class P>
void ImageRGB<P>::copyTo(ImageRGB<ColorRGB<unsigned short, false>>& image, int x, int y, int width, int height) const
{
    copyToImage(image, x, y, width, height);
}
template <class P>
void ImageRGB<P>::copyTo(ImageRGB<ColorRGB<float, false>>& image, int x, int y, int width, int height) const
{
    copyToImage(image, x, y, width, height);
}

// Copies the pixels at once through the constructor that takes an Image, keeping this image's
// pixel type. ImageLoader uses it to reduce each decoded picture.
template <class P> std::shared_ptr<Image> ImageRGB<P>::clone(float scale, bool fast) const
{
    return std::shared_ptr<Image>(new ImageRGB<P>(static_cast<const Image&>(*this), scale, fast));
}

// The fourth argument selects the lazy constructor, so the clone's tiles are brought up to date
// when something reads them.
template <class P> std::shared_ptr<Image> ImageRGB<P>::lazyClone(float scale, bool fast) const
{
    return std::shared_ptr<Image>(new ImageRGB<P>(*this, scale, fast, true));
}

// ---------------------------------------------------------------------------
// Statistics

template <class P> void ImageRGB<P>::updateAverage()
{
    const int w = this->width_, h = this->height_;
    // An empty image gets 0; the division at the end would otherwise be 0 / 0.
    if (w <= 0 || h <= 0) {
        average = 0.0f;
        return;
    }
    presentTiles(*this, 0, 0, w, h);
    constexpr bool floats = std::is_same<decltype(P::r), float>::value;
    // For float pixels this constant is 65535 as well, but the division that uses it is compiled
    // out.
    constexpr float divisor = std::is_same<decltype(P::r), unsigned char>::value ? 255.0f : 65535.0f;
    double total = 0.0;
    parallel_for_(
        0, h, 1,
        [this, w, &total](int y) {
            const TileBuffer<P>* row = this->tiles_.get() + (y >> 5) * this->tilesX_;
            const int offset = (y & 31) << 5;
            // Each row is summed in a local double, so the shared total needs the lock once a row
            // instead of once a pixel.
            double sum = 0.0;
            for (int x = 0; x < w; ++x) {
                const P& p = row[x >> 5].data[offset | (x & 31)];
                float l = (0.299f * float(p.r) + 0.587f * float(p.g)) + 0.114f * float(p.b);
                if constexpr (!floats)
                    l = l / divisor;
                sum += double(l);
            }
            std::lock_guard<std::mutex> lock(currentPool()->mutex);
            // Rows arrive in whatever order the workers finish, so the last bits of the total may
            // differ between runs.
            total += sum;
        },
        hardwareThreads());
    // Dividing by each side in double avoids the product w * h, which could overflow an int.
    average = float(total / double(w) / double(h));
}

template <class P> void ImageRGB<P>::updateHistogram()
{
    presentTiles(*this, 0, 0, this->width_, this->height_);
    histogramData.update(*this);
}

// ---------------------------------------------------------------------------
// Colour-space conversion

namespace Detail {

// Rewrites the buffer in place, one row at a time: widen to 16 bits, transform, narrow back. It
// does not update lazy tiles, so the caller must do that first, as convertColorSpace does.
template <class P> void transformPixels(Buffer2D<P>& buffer, std::function<void(unsigned short*, int)> const& transform)
{
    const int w = buffer.width(), h = buffer.height();
    // The same count sizes the scratch and limits the loop; workerIndex() has to stay below it, or
    // a worker would write past its part.
    const unsigned n = hardwareThreads();
    // One slice per worker, w * 4 samples long, of which the packed triples use the first w * 3.
    // With 8 workers and w = 1000 that is 32001 samples, and worker 2 starts at 8000. The extra
    // element keeps the vector from being empty at width 0.
    std::vector<unsigned short> scratch(size_t(n) * size_t(w) * 4 + 1, 0);
    TileBuffer<P>* tiles = buffer.tiles_.get();
    const int tilesX = buffer.tilesX_;
    unsigned short* block = scratch.data();
    parallel_for_(
        0, h, 1,
        [&transform, tiles, tilesX, block, w](int y) {
            unsigned short* s = block + size_t(workerIndex()) * size_t(w) * 4;
            TileBuffer<P>* row = tiles + (y >> 5) * tilesX;
            const int offset = (y & 31) << 5;
            for (int x = 0; x < w; ++x) {
                const P& p = row[x >> 5].data[offset | (x & 31)];
                s[3 * x] = TransformSample<P>::widen(p.r);
                s[3 * x + 1] = TransformSample<P>::widen(p.g);
                s[3 * x + 2] = TransformSample<P>::widen(p.b);
            }
            // With an empty transform the row still makes the round trip through 16 bits, which
            // leaves integer samples unchanged but quantizes float ones.
            if (transform)
                transform(s, w);
            for (int x = 0; x < w; ++x)
                TransformSample<P>::narrow(row[x >> 5].data[offset | (x & 31)], s + 3 * x);
        },
        n);
}

} // namespace Detail

// Replaces this image's own pixels. average and histogramData are not recomputed here; a caller
// that needs them for the new colours calls updateAverage and updateHistogram afterwards.
template <class P> void ImageRGB<P>::convertColorSpace(IccProfile const& from, IccProfile const& to)
{
    presentTiles(*this, 0, 0, this->width_, this->height_);
    Detail::transformPixels<P>(*this, iccConverter(from, to));
}

// ---------------------------------------------------------------------------
// Row exports

template <class P>
void ImageRGB<P>::copyToRGB32(std::function<unsigned char*(int)> rowFunction, unsigned int* lut) const
{
    // The whole image is the region at 0, 0 with a factor of 1, so the region form's checks apply
    // here too, including the one for a null lut.
    copyToRGB32(std::move(rowFunction), 0, 0, width(), height(), 1.0f, lut);
}

template <class P>
void ImageRGB<P>::copyToRGB32(
    std::function<unsigned char*(int)> rowFunction, std::function<void(unsigned short*, int)> rowTransform) const
{
    copyToRGB32(std::move(rowFunction), 0, 0, width(), height(), 1.0f, std::move(rowTransform));
}

template <class P>
void ImageRGB<P>::copyToRGB48(std::function<unsigned short*(int)> rowFunction,
    std::function<void(unsigned short*, int)> rowTransform, bool alpha) const
{
    copyToRGB48(std::move(rowFunction), 0, 0, width(), height(), 1.0f, std::move(rowTransform), alpha);
}

template <class P>
void ImageRGB<P>::copyToRGB96(
    std::function<float*(int)> rowFunction, std::function<void(float*, int)> rowTransform) const
{
    copyToRGB96(std::move(rowFunction), 0, 0, width(), height(), 1.0f, std::move(rowTransform));
}

template <class P>
void ImageRGB<P>::copyToRGB32(std::function<unsigned char*(int)> rowFunction, int srcX, int srcY, int width, int height,
    float scaleFactor, unsigned int* lut) const
{
    copyToRGB32(std::move(rowFunction), 0, 0, srcX, srcY, width, height, scaleFactor, lut);
}

// Scroll-strip form: only destination columns from px and rows from py are written, and
// rowFunction is asked only for those rows. With px = 10 and width = 100, columns 10 to 99 are
// stored at their usual place and 0 to 9 keep what the caller put there.
template <class P>
void ImageRGB<P>::copyToRGB32(std::function<unsigned char*(int)> rowFunction, int px, int py, int srcX, int srcY,
    int width, int height, float scaleFactor, unsigned int* lut) const
{
    CHECK_REGION("copyToRGB32");
    // The table is indexed by all three 8-bit components together, so it must hold 2^24 entries.
    CORE_CHECK(lut != nullptr, "copyToRGB32", "Imaging/ImageRGB");
    // The end bounds are the last source pixel read plus one: width 100 from column 0 at factor
    // 0.5 reads up to column 49, so the bound is 50. An empty strip reads nothing and skips the
    // update.
    if (px < width && py < height)
        presentTiles(*this, (int)((px + srcX) * scaleFactor), (int)((py + srcY) * scaleFactor),
            (int)((srcX + width - 1) * scaleFactor) + 1, (int)((srcY + height - 1) * scaleFactor) + 1);
    parallel_for_(
        py, height, 1,
        [&, this](int j) {
            const SourceRow<P> src(*this, (int)(float(srcY + j) * scaleFactor), srcX, scaleFactor);
            // Workers call rowFunction concurrently, each for a different row, so it must tolerate
            // that in every export.
            unsigned char* d = rowFunction(j);
            for (int i = px; i < width; ++i) {
                const P& p = src[i];
                // Components 1, 2, 3 read entry 0x010203. The entry is stored whole, so the table
                // also decides the top byte of the output pixel.
                storeWord(
                    d, i, lut[ExportSample::to8(p.r) << 16 | ExportSample::to8(p.g) << 8 | ExportSample::to8(p.b)]);
            }
        },
        hardwareThreads());
}

template <class P>
void ImageRGB<P>::copyToRGB32(std::function<unsigned char*(int)> rowFunction, int srcX, int srcY, int width, int height,
    float scaleFactor, std::function<void(unsigned short*, int)> rowTransform) const
{
    // CHECK_REGION and its messages use px and py by name; this form has no strip offset.
    const int px = 0, py = 0;
    CHECK_REGION("copyToRGB32");
    presentTiles(*this, (int)(srcX * scaleFactor), (int)(srcY * scaleFactor),
        (int)((srcX + width - 1) * scaleFactor) + 1, (int)((srcY + height - 1) * scaleFactor) + 1);
    const unsigned n = hardwareThreads();
    // Without a transform the samples go straight to 8 bits and no scratch is allocated. This path
    // rounds 16-bit samples, while the one below truncates after the transform: 65534 gives 255
    // here and 254 there.
    if (!rowTransform) {
        parallel_for_(
            0, height, 1,
            [&, this](int j) {
                const SourceRow<P> src(*this, (int)(float(srcY + j) * scaleFactor), srcX, scaleFactor);
                unsigned char* d = rowFunction(j);
                for (int i = 0; i < width; ++i) {
                    const P& p = src[i];
                    storeWord(d, i, exportWord(ExportSample::to8(p.r), ExportSample::to8(p.g), ExportSample::to8(p.b)));
                }
            },
            n);
        return;
    }
    std::vector<unsigned short> scratch(size_t(n) * size_t(width) * 4 + 1, 0);
    unsigned short* block = scratch.data();
    parallel_for_(
        0, height, 1,
        [&, this, block](int j) {
            // The slice belongs to the worker, not to the row, and is overwritten by the next row
            // that worker takes.
            unsigned short* s = block + size_t(workerIndex()) * size_t(width) * 4;
            const SourceRow<P> src(*this, (int)(float(srcY + j) * scaleFactor), srcX, scaleFactor);
            for (int i = 0; i < width; ++i) {
                const P& p = src[i];
                s[3 * i] = ExportSample::to16(p.r);
                s[3 * i + 1] = ExportSample::to16(p.g);
                s[3 * i + 2] = ExportSample::to16(p.b);
            }
            // The transform works in place on width packed RGB triples and must not write beyond
            // the worker's slice of width * 4 samples. It runs on several workers at once, so any
            // state it carries has to allow that.
            rowTransform(s, width);
            unsigned char* d = rowFunction(j);
            for (int i = 0; i < width; ++i)
                storeWord(d, i, exportWord(s[3 * i] / 257u, s[3 * i + 1] / 257u, s[3 * i + 2] / 257u));
        },
        n);
}

// Writes 16-bit samples, three a pixel or four with alpha. The transform never sees the alpha
// sample, so one transform serves both layouts.
template <class P>
void ImageRGB<P>::copyToRGB48(std::function<unsigned short*(int)> rowFunction, int srcX, int srcY, int width,
    int height, float scaleFactor, std::function<void(unsigned short*, int)> rowTransform, bool alpha) const
{
    const int px = 0, py = 0;
    CHECK_REGION("copyToRGB48");
    presentTiles(*this, (int)(srcX * scaleFactor), (int)(srcY * scaleFactor),
        (int)((srcX + width - 1) * scaleFactor) + 1, (int)((srcY + height - 1) * scaleFactor) + 1);
    const unsigned n = hardwareThreads();
    // Counted in samples, not bytes, since the row pointers are unsigned short.
    const int stride = alpha ? 4 : 3;
    if (!rowTransform) {
        parallel_for_(
            0, height, 1,
            [&, this](int j) {
                const SourceRow<P> src(*this, (int)(float(srcY + j) * scaleFactor), srcX, scaleFactor);
                unsigned short* d = rowFunction(j);
                for (int i = 0; i < width; ++i) {
                    const P& p = src[i];
                    unsigned short* o = d + size_t(stride) * size_t(i);
                    o[0] = ExportSample::to16(p.r);
                    o[1] = ExportSample::to16(p.g);
                    o[2] = ExportSample::to16(p.b);
                    // The image has no alpha of its own, so the fourth sample is set to fully
                    // opaque.
                    if (alpha)
                        o[3] = 65535;
                }
            },
            n);
        return;
    }
    std::vector<unsigned short> scratch(size_t(n) * size_t(width) * 4 + 1, 0);
    unsigned short* block = scratch.data();
    parallel_for_(
        0, height, 1,
        [&, this, block](int j) {
            // The transform gets packed triples in scratch instead of the destination row, whose
            // pixels may be four samples apart.
            unsigned short* s = block + size_t(workerIndex()) * size_t(width) * 4;
            const SourceRow<P> src(*this, (int)(float(srcY + j) * scaleFactor), srcX, scaleFactor);
            for (int i = 0; i < width; ++i) {
                const P& p = src[i];
                s[3 * i] = ExportSample::to16(p.r);
                s[3 * i + 1] = ExportSample::to16(p.g);
                s[3 * i + 2] = ExportSample::to16(p.b);
            }
            rowTransform(s, width);
            unsigned short* d = rowFunction(j);
            for (int i = 0; i < width; ++i) {
                unsigned short* o = d + size_t(stride) * size_t(i);
                o[0] = s[3 * i];
                o[1] = s[3 * i + 1];
                o[2] = s[3 * i + 2];
                if (alpha)
                    o[3] = 65535;
            }
        },
        n);
}

// Integer samples are scaled to the range 0 to 1, and float samples pass through unchanged, so
// values above 1 or below 0 reach the caller.
template <class P>
void ImageRGB<P>::copyToRGB96(std::function<float*(int)> rowFunction, int srcX, int srcY, int width, int height,
    float scaleFactor, std::function<void(float*, int)> rowTransform) const
{
    const int px = 0, py = 0;
    CHECK_REGION("copyToRGB96");
    presentTiles(*this, (int)(srcX * scaleFactor), (int)(srcY * scaleFactor),
        (int)((srcX + width - 1) * scaleFactor) + 1, (int)((srcY + height - 1) * scaleFactor) + 1);
    const unsigned n = hardwareThreads();
    if (!rowTransform) {
        parallel_for_(
            0, height, 1,
            [&, this](int j) {
                const SourceRow<P> src(*this, (int)(float(srcY + j) * scaleFactor), srcX, scaleFactor);
                float* d = rowFunction(j);
                for (int i = 0; i < width; ++i) {
                    const P& p = src[i];
                    d[3 * i] = ExportSample::toF(p.r);
                    d[3 * i + 1] = ExportSample::toF(p.g);
                    d[3 * i + 2] = ExportSample::toF(p.b);
                }
            },
            n);
        return;
    }
    // Float scratch needs exactly three samples a pixel, so both the slice size and the worker's
    // start below use 3, not 4; the two must stay equal.
    std::vector<float> scratch(size_t(n) * size_t(width) * 3 + 1, 0.0f);
    float* block = scratch.data();
    parallel_for_(
        0, height, 1,
        [&, this, block](int j) {
            float* s = block + size_t(workerIndex()) * size_t(width) * 3;
            const SourceRow<P> src(*this, (int)(float(srcY + j) * scaleFactor), srcX, scaleFactor);
            for (int i = 0; i < width; ++i) {
                const P& p = src[i];
                s[3 * i] = ExportSample::toF(p.r);
                s[3 * i + 1] = ExportSample::toF(p.g);
                s[3 * i + 2] = ExportSample::toF(p.b);
            }
            rowTransform(s, width);
            float* d = rowFunction(j);
            // At width 0 the row pointer may be null, and memcpy must not be given a null pointer
            // even for zero bytes.
            if (width > 0)
                std::memcpy(d, s, sizeof(float) * 3 * size_t(width));
        },
        n);
}

#undef CHECK_REGION

// ---------------------------------------------------------------------------

template class ImageRGB<ColorRGB<unsigned char, false>>;
// The member bodies live in this source file, so other sources can link only against the pixel
// types instantiated here.
template class ImageRGB<ColorRGB<unsigned char, true>>;
template class ImageRGB<ColorRGB<unsigned short, false>>;
template class ImageRGB<ColorRGB<float, false>>;

// transformPixels is not a class member, so the class instantiations do not name it; it gets its
// own for callers that use it on a plain Buffer2D.
template void Detail::transformPixels(
    Buffer2D<ColorRGB<unsigned char, false>>&, std::function<void(unsigned short*, int)> const&);
template void Detail::transformPixels(
    Buffer2D<ColorRGB<unsigned char, true>>&, std::function<void(unsigned short*, int)> const&);
template void Detail::transformPixels(
    Buffer2D<ColorRGB<unsigned short, false>>&, std::function<void(unsigned short*, int)> const&);
template void Detail::transformPixels(
    Buffer2D<ColorRGB<float, false>>&, std::function<void(unsigned short*, int)> const&);
