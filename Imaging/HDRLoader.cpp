#include "Imaging/HDRLoader.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Plain pixels from index x on; pixel x - 1 (if any) is the one a repeat marker copies.
// A marker without a previous pixel or one that would run past the scanline damages it.
bool readPlain(std::FILE* f, uint8_t* scan, int width, int x)
{
    int shift = 0;
    while (x < width) {
        uint8_t p[4];
        if (std::fread(p, 1, 4, f) != 4)
            return false;
        if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
            if (x == 0 || shift > 24)
                return false;
            const uint64_t count = uint64_t(p[3]) << shift;
            if (count > uint64_t(width - x))
                return false;
            const uint8_t* previous = scan + 4 * (x - 1);
            for (uint64_t i = 0; i < count; ++i, ++x)
                std::memcpy(scan + 4 * x, previous, 4);
            shift += 8;
        } else {
            std::memcpy(scan + 4 * x, p, 4);
            ++x;
            shift = 0;
        }
    }
    return true;
}

// Four planes (R, G, B, E) of run and literal packets; a packet that would pass
// the end of its plane damages the scanline.
bool readRunLength(std::FILE* f, uint8_t* scan, int width)
{
    for (int channel = 0; channel < 4; ++channel) {
        int x = 0;
        while (x < width) {
            const int c = std::fgetc(f);
            if (c == EOF)
                return false;
            if (c > 128) {
                const int count = c - 128;
                const int value = std::fgetc(f);
                if (value == EOF || count > width - x)
                    return false;
                for (int i = 0; i < count; ++i, ++x)
                    scan[4 * x + channel] = uint8_t(value);
            } else {
                if (c > width - x)
                    return false;
                for (int i = 0; i < c; ++i, ++x) {
                    const int value = std::fgetc(f);
                    if (value == EOF)
                        return false;
                    scan[4 * x + channel] = uint8_t(value);
                }
            }
        }
    }
    return true;
}

bool readScanline(std::FILE* f, uint8_t* scan, int width)
{
    if (width < 8 || width > 0x7FFF)
        return readPlain(f, scan, width, 0);
    const int first = std::fgetc(f);
    if (first == EOF)
        return false;
    if (first != 2) {
        std::ungetc(first, f);
        return readPlain(f, scan, width, 0);
    }
    const int g = std::fgetc(f), b = std::fgetc(f), e = std::fgetc(f);
    if (g == EOF || b == EOF || e == EOF)
        return false;
    if (g != 2 || (b & 0x80)) {
        scan[0] = 2;
        scan[1] = uint8_t(g);
        scan[2] = uint8_t(b);
        scan[3] = uint8_t(e);
        return readPlain(f, scan, width, 1);
    }
    return readRunLength(f, scan, width);
}

// A run-length scanline keeps at least two bytes per 127 pixels in each of its four
// planes, so fewer than 16 pixels per byte; old repeat markers pack flat areas
// tighter. A size beyond four times that density, and beyond a small floor, is
// not backed by the file: the file is damaged, however much memory is free.
constexpr size_t maxPixelsPerDataByte = 64;
constexpr size_t pixelsWithoutData = size_t(1) << 16;

// The fewest bytes any scanline takes: a plain first pixel (4 bytes) and, when more
// follow, at least a pixel or a repeat marker (4 more); a run-length scanline takes
// its 4-byte start and a packet of 2 bytes in each plane.
size_t minimumScanlineBytes(long width)
{
    return width == 1 ? 4 : 8;
}

// Bytes from the current position to the end of the file; -1 when unknown.
long remainingBytes(std::FILE* f)
{
    const long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0)
        return -1;
    const long end = std::ftell(f);
    if (std::fseek(f, here, SEEK_SET) != 0 || end < here)
        return -1;
    return end - here;
}

enum class Header { Valid, Invalid, Short };

// The magic, the header and the resolution line, leaving f at the pixel data: Invalid
// when any is wrong, Short when the data that follows cannot hold the declared size.
Header readHeader(std::FILE* f, long& width, long& height)
{
    char magic[10];
    if (std::fread(magic, 1, 10, f) != 10 || std::memcmp(magic, "#?RADIANCE", 10) != 0)
        return Header::Invalid;
    if (std::fgetc(f) == EOF)
        return Header::Invalid;

    // The header ends with the first blank line, that is two newlines in a row.
    int previous = 0;
    for (;;) {
        const int c = std::fgetc(f);
        if (c == EOF)
            return Header::Invalid;
        if (c == '\n' && previous == '\n')
            break;
        previous = c;
    }

    char line[256];
    int length = 0;
    for (;;) {
        const int c = std::fgetc(f);
        if (c == EOF || length == int(sizeof(line)) - 1)
            return Header::Invalid;
        line[length++] = char(c);
        if (c == '\n')
            break;
    }
    line[length] = '\0';
    if (std::sscanf(line, "-Y %ld +X %ld", &height, &width) != 2)
        return Header::Invalid;
    if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max()
        || height > std::numeric_limits<int>::max())
        return Header::Invalid;
    const size_t pixels = size_t(width) * size_t(height);
    if (pixels / size_t(width) != size_t(height) || pixels > std::numeric_limits<size_t>::max() / (3 * sizeof(float)))
        return Header::Invalid;
    const long data = remainingBytes(f);
    if (data < 0)
        return Header::Invalid;
    if (size_t(height) > size_t(data) / minimumScanlineBytes(width)
        || (pixels > pixelsWithoutData && pixels / maxPixelsPerDataByte > size_t(data)))
        return Header::Short;
    return Header::Valid;
}

} // namespace

float convertComponent(int exponent, int value)
{
    const float v = float(value) * 0.00390625f;
    const float d = float(std::pow(2.0, exponent));
    return v * d;
}

bool HDRLoader::readSize(char const* fileName, int& width, int& height)
{
    File file(std::fopen(fileName, "rb"));
    long w = 0, h = 0;
    if (!file || readHeader(file.get(), w, h) != Header::Valid)
        return false;
    width = int(w);
    height = int(h);
    return true;
}

bool HDRLoader::load(char const* fileName, HDRLoaderResult& result)
{
    File file(std::fopen(fileName, "rb"));
    if (!file)
        return false;
    std::FILE* f = file.get();
    long width = 0, height = 0;
    const Header header = readHeader(f, width, height);
    result.complete = header != Header::Short;
    if (header != Header::Valid)
        return false;
    const size_t pixels = size_t(width) * size_t(height);

    // The scanlines are read first, as the file stores them, and only a whole picture
    // is converted: a file that ends or breaks early is refused having held little
    // more than the scanlines it has.
    std::vector<uint8_t> scanlines;
    for (long y = 0; y < height; ++y) {
        const size_t at = scanlines.size();
        scanlines.resize(at + size_t(width) * 4);
        if (!readScanline(f, scanlines.data() + at, int(width))) {
            result.complete = false;
            return false;
        }
    }

    result.width = int(width);
    result.height = int(height);
    result.cols = new (std::nothrow) float[pixels * 3];
    if (!result.cols)
        return false;

    float scale[256];
    for (int e = 0; e < 256; ++e)
        scale[e] = float(std::pow(2.0, e - 128));

    const uint8_t* p = scanlines.data();
    float* out = result.cols;
    for (size_t i = 0; i < pixels; ++i, p += 4, out += 3) {
        const float s = scale[p[3]];
        out[0] = float(p[0]) * 0.00390625f * s;
        out[1] = float(p[1]) * 0.00390625f * s;
        out[2] = float(p[2]) * 0.00390625f * s;
    }
    return true;
}
