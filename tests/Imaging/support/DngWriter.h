#pragma once

// Writes tiny uncompressed DNG files for the RAW tests: a 16-bit RGGB Bayer
// mosaic (CFA), a one-sample LinearRaw (monochrome) or a three-sample LinearRaw
// (RGB) image in one strip, with the camera colour matrix of linear sRGB and a
// neutral as-shot white balance, so that a grey scene decodes to grey.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TestSupport {

struct DngSpec {
    int width = 64;
    int height = 48;
    bool monochrome = false;
    bool linearRgb = false; // three samples a pixel, already demosaiced
    int whiteLevel = 65535;
    int blackLevel = 0;
    int orientation = 1; // TIFF orientation: 6 and 8 turn the picture a quarter
    // Raw sample at (x, y); channel is the CFA colour at that site (0 red, 1 green, 2 blue),
    // the sample's colour in a LinearRaw RGB file, or 0 for a monochrome file.
    std::function<uint16_t(int x, int y, int channel)> sample;
};

// CFA colour of the RGGB site (x, y).
inline int rggbChannel(int x, int y)
{
    return (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
}

namespace Detail {

class TiffBuilder {
public:
    enum Type { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, SRational = 10 };

    void add(uint16_t tag, Type type, uint32_t count, QByteArray data)
    {
        entries_.push_back({ tag, uint16_t(type), count, data });
    }
    void shorts(uint16_t tag, std::vector<uint16_t> v)
    {
        QByteArray d;
        for (uint16_t s : v)
            put16(d, s);
        add(tag, Short, uint32_t(v.size()), d);
    }
    void longs(uint16_t tag, std::vector<uint32_t> v)
    {
        QByteArray d;
        for (uint32_t s : v)
            put32(d, s);
        add(tag, Long, uint32_t(v.size()), d);
    }
    void bytes(uint16_t tag, std::vector<uint8_t> v)
    {
        QByteArray d;
        for (uint8_t s : v)
            d.append(char(s));
        add(tag, Byte, uint32_t(v.size()), d);
    }
    void ascii(uint16_t tag, const char* text)
    {
        QByteArray d(text);
        d.append('\0');
        add(tag, Ascii, uint32_t(d.size()), d);
    }
    void rationals(uint16_t tag, std::vector<std::pair<int32_t, int32_t>> v, bool isSigned)
    {
        QByteArray d;
        for (auto& r : v) {
            put32(d, uint32_t(r.first));
            put32(d, uint32_t(r.second));
        }
        add(tag, isSigned ? SRational : Rational, uint32_t(v.size()), d);
    }

    // Little-endian TIFF: header, pixel data at offset 8, then the one IFD and its values.
    QByteArray build(const QByteArray& pixels) const
    {
        QByteArray out("II");
        put16(out, 42);
        uint32_t ifdOffset = 8 + uint32_t(pixels.size());
        ifdOffset += ifdOffset & 1;
        put32(out, ifdOffset);
        out.append(pixels);
        if (out.size() & 1)
            out.append('\0');
        std::vector<Entry> sorted = entries_;
        std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        uint32_t extra = ifdOffset + 2 + uint32_t(sorted.size()) * 12 + 4;
        QByteArray ifd, values;
        put16(ifd, uint16_t(sorted.size()));
        for (const Entry& e : sorted) {
            put16(ifd, e.tag);
            put16(ifd, e.type);
            put32(ifd, e.count);
            if (e.data.size() <= 4) {
                QByteArray v = e.data;
                v.append(QByteArray(4 - v.size(), '\0'));
                ifd.append(v);
            } else {
                put32(ifd, extra + uint32_t(values.size()));
                values.append(e.data);
                if (values.size() & 1)
                    values.append('\0');
            }
        }
        put32(ifd, 0);
        out.append(ifd);
        out.append(values);
        return out;
    }

    static void put16(QByteArray& d, uint16_t v)
    {
        d.append(char(v & 0xFF));
        d.append(char(v >> 8));
    }
    static void put32(QByteArray& d, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            d.append(char((v >> (8 * i)) & 0xFF));
    }

private:
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        QByteArray data;
    };
    std::vector<Entry> entries_;
};

} // namespace Detail

inline QByteArray dngBytes(const DngSpec& spec)
{
    const bool linear = spec.monochrome || spec.linearRgb;
    const int samples = spec.linearRgb ? 3 : 1;
    QByteArray pixels;
    pixels.reserve(spec.width * spec.height * samples * 2);
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x)
            for (int c = 0; c < samples; ++c)
                Detail::TiffBuilder::put16(pixels,
                    spec.sample(x, y,
                        spec.linearRgb        ? c
                            : spec.monochrome ? 0
                                              : rggbChannel(x, y)));

    Detail::TiffBuilder t;
    const uint32_t w = uint32_t(spec.width), h = uint32_t(spec.height);
    t.longs(254, { 0 });
    t.longs(256, { w });
    t.longs(257, { h });
    t.shorts(258, std::vector<uint16_t>(size_t(samples), 16));
    t.shorts(259, { 1 });
    t.shorts(262, { uint16_t(linear ? 34892 : 32803) });
    t.ascii(271, "Ombrix");
    t.ascii(272, "Synthetic");
    t.shorts(274, { uint16_t(spec.orientation) });
    t.shorts(277, { uint16_t(samples) });
    t.longs(273, { 8 });
    t.longs(278, { h });
    t.longs(279, { uint32_t(pixels.size()) });
    t.shorts(284, { 1 });
    if (!linear) {
        t.shorts(33421, { 2, 2 });
        t.bytes(33422, { 0, 1, 1, 2 });
    }
    t.bytes(50706, { 1, 4, 0, 0 });
    t.bytes(50707, { 1, 1, 0, 0 });
    t.ascii(50708, "Ombrix Synthetic");
    if (!linear) {
        t.bytes(50710, { 0, 1, 2 });
        t.shorts(50711, { 1 });
    }
    t.longs(50714, { uint32_t(spec.blackLevel) });
    t.longs(50717, { uint32_t(spec.whiteLevel) });
    if (!spec.monochrome) {
        // XYZ (D65) to linear sRGB, x 10000: the camera sees linear sRGB.
        t.rationals(50721,
            { { 32406, 10000 }, { -15372, 10000 }, { -4986, 10000 }, { -9689, 10000 }, { 18758, 10000 }, { 415, 10000 },
                { 557, 10000 }, { -2040, 10000 }, { 10570, 10000 } },
            true);
        t.rationals(50728, { { 1, 1 }, { 1, 1 }, { 1, 1 } }, false);
        t.shorts(50778, { 21 });
    }
    return t.build(pixels);
}

// A little-endian TIFF that LibRaw 0.20 cannot identify without overrunning a buffer (glibc
// ends the process): Make "Hasselblad" and a model name longer than LibRaw's copy of it.
inline QByteArray hasselbladLongModelBytes()
{
    Detail::TiffBuilder t;
    t.longs(256, { 16 });
    t.longs(257, { 16 });
    t.shorts(258, { 16 });
    t.shorts(259, { 1 });
    t.shorts(262, { 32803 });
    t.ascii(271, "Hasselblad");
    t.ascii(272, std::string(600, 'H').c_str());
    t.longs(273, { 8 });
    t.shorts(277, { 1 });
    t.longs(278, { 16 });
    t.longs(279, { 512 });
    t.bytes(50706, { 1, 4, 0, 0 });
    return t.build(QByteArray(512, '\x10'));
}

inline bool writeDng(const QString& path, const DngSpec& spec)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = dngBytes(spec);
    return f.write(bytes) == bytes.size();
}

// count Bayer exposures of a colour gradient, large enough that their decoding reports
// progress as it goes, each a stop darker than the one before: folder/IMG_1.dng, IMG_2.dng, ...
// Empty when a file cannot be written.
inline QStringList writeDngSeries(const QString& folder, int count)
{
    QStringList files;
    for (int i = 0; i < count; ++i) {
        DngSpec spec;
        spec.width = 1600;
        spec.height = 1200;
        spec.sample = [i](int x, int y, int channel) -> uint16_t {
            return uint16_t((2000 + x * 9 + y * 4 + channel * 3000) >> i);
        };
        files << folder + QString("/IMG_%1.dng").arg(i + 1);
        if (!writeDng(files.back(), spec))
            return {};
    }
    return files;
}

} // namespace TestSupport
