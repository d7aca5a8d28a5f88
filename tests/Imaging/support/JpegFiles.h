#pragma once

// JPEG files for the reader tests: a detailed picture as a photograph shows one, written
// through libjpeg with the codings Qt's writer does not offer (arithmetic, one scan per
// component), and the markers of a written file.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace TestSupport {

// Sky, hills, a sun and fine texture: every part of the picture costs coded bits.
inline QImage detailedPicture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            const double hill = 0.55 + 0.08 * std::sin(9.0 * u) + 0.05 * std::sin(23.0 * u + 1.0);
            const double sun = std::hypot(u - 0.7, v - 0.25);
            const unsigned grain = (unsigned(x) * 2654435761u ^ unsigned(y) * 2246822519u) >> 27;
            int r, g, b;
            if (sun < 0.08) {
                r = 250, g = 230, b = 150;
            } else if (v < hill) {
                r = int(90 + 80 * v), g = int(140 + 60 * v), b = int(230 - 40 * v);
            } else {
                const double stripes = 0.5 + 0.5 * std::sin(40.0 * u + 25.0 * v);
                r = int(60 + 60 * stripes), g = int(110 + 50 * stripes), b = int(40 + 20 * stripes);
            }
            image.setPixel(x, y, qRgb(r + int(grain), g + int(grain), b + int(grain)));
        }
    return image;
}

inline QByteArray qtJpeg(const QImage& image, bool progressive = false)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return buffer.data();
}

struct JpegCoding {
    bool arithmetic = false;
    bool progressive = false;
    bool scanPerComponent = false; // sequential, one scan for each component
    bool grey = false;
    bool jfif = true;
    int quality = 85;
    std::vector<jpeg_scan_info> script; // the scans of a progressive file, when not libjpeg's
};

// A progressive scan of components (up to four) for the script above.
inline jpeg_scan_info jpegScanInfo(std::vector<int> const& components, int Ss, int Se, int Ah, int Al)
{
    jpeg_scan_info scan {};
    scan.comps_in_scan = int(components.size());
    for (size_t i = 0; i < components.size(); ++i)
        scan.component_index[i] = components[i];
    scan.Ss = Ss;
    scan.Se = Se;
    scan.Ah = Ah;
    scan.Al = Al;
    return scan;
}

// The picture written by libjpeg with the coding given.
inline QByteArray libjpegFile(const QImage& picture, const JpegCoding& coding)
{
    const QImage image = picture.convertToFormat(coding.grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(image.width());
    cinfo.image_height = JDIMENSION(image.height());
    cinfo.input_components = coding.grey ? 1 : 3;
    cinfo.in_color_space = coding.grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, coding.quality, TRUE);
    cinfo.arith_code = coding.arithmetic ? TRUE : FALSE;
    cinfo.write_JFIF_header = coding.jfif ? TRUE : FALSE;
    std::vector<jpeg_scan_info> scans;
    if (!coding.script.empty()) {
        scans = coding.script;
        cinfo.scan_info = scans.data();
        cinfo.num_scans = int(scans.size());
    } else if (coding.progressive) {
        jpeg_simple_progression(&cinfo);
    } else if (coding.scanPerComponent) {
        for (int c = 0; c < cinfo.num_components; ++c)
            scans.push_back(jpeg_scan_info { 1, { c, 0, 0, 0 }, 0, 63, 0, 0 });
        cinfo.scan_info = scans.data();
        cinfo.num_scans = int(scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const QByteArray file(reinterpret_cast<const char*>(out), int(size));
    std::free(out);
    return file;
}

// Offset of the n-th marker FF code of a JPEG (-1 when there are fewer); coded data
// never holds FF followed by a marker code other than a restart.
inline int jpegMarker(const QByteArray& file, uchar code, int n = 0)
{
    int at = -1;
    for (int i = 0; i <= n; ++i) {
        at = file.indexOf(QByteArray("\xFF", 1) + char(code), at + 1);
        if (at < 0)
            return -1;
    }
    return at;
}

// The file up to its n-th scan, with the end marker after it.
inline QByteArray jpegWithScans(const QByteArray& file, int scans)
{
    return file.left(jpegMarker(file, 0xDA, scans)) + QByteArray("\xFF\xD9", 2);
}

// The n-th scan of a JPEG: its header and coded data, up to the next marker that is not a
// restart marker.
inline QByteArray jpegScan(const QByteArray& file, int n)
{
    const int scan = jpegMarker(file, 0xDA, n);
    if (scan < 0 || scan + 4 > file.size())
        return QByteArray();
    int at = scan + 2 + (uchar(file[scan + 2]) << 8 | uchar(file[scan + 3]));
    for (; at + 1 < file.size(); ++at) {
        const uchar next = uchar(file[at + 1]);
        if (uchar(file[at]) == 0xFF && next != 0x00 && next != 0xFF && (next < 0xD0 || next > 0xD7))
            break;
    }
    return file.mid(scan, at - scan);
}

// The file with its n-th scan sent times more times right after it.
inline QByteArray jpegWithScanRepeated(const QByteArray& file, int n, int times)
{
    const QByteArray scan = jpegScan(file, n);
    const int end = jpegMarker(file, 0xDA, n) + scan.size();
    return file.left(end) + scan.repeated(times) + file.mid(end);
}

// The file cut in the middle of its coded data, the end marker put back.
inline QByteArray jpegCutInItsData(const QByteArray& file)
{
    const int scan = jpegMarker(file, 0xDA);
    return file.left((scan + file.size()) / 2) + QByteArray("\xFF\xD9", 2);
}

// The frame (baseline, progressive, Huffman or arithmetic) given another size.
inline QByteArray jpegFramed(QByteArray file, int width, int height)
{
    int at = -1;
    for (uchar code : { 0xC0, 0xC1, 0xC2, 0xC9, 0xCA })
        if ((at = jpegMarker(file, code)) >= 0)
            break;
    file[at + 5] = char(height >> 8);
    file[at + 6] = char(height & 0xFF);
    file[at + 7] = char(width >> 8);
    file[at + 8] = char(width & 0xFF);
    return file;
}

} // namespace TestSupport
