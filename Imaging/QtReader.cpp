#include "Imaging/FileSnapshot.h"
#include "Imaging/Image.h"
#include "Imaging/ImageFileCheck.h"
#include "Imaging/ImageRGB.h"
#include "Imaging/JpegDataCheck.h"
#include "Imaging/MemoryCheck.h"
#include "Imaging/PixelDataCheck.h"
#include "Imaging/TiffDirectoryCheck.h"
#include "Imaging/TiffFileCheck.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace {

// A reader on the file's bytes that picks the decoder as Qt picks it for the file itself:
// the one the file's suffix names when that one knows the bytes, else the first that knows
// them by their content. (Qt asks a QFile for its suffix; a buffer has none, and some
// content tests, such as the icon reader's, take Targa files for their own.)
std::unique_ptr<QImageReader> readerOf(QBuffer& buffer, QByteArray const& suffix)
{
    if (!suffix.isEmpty() && QImageReader::supportedImageFormats().contains(suffix)) {
        auto named = std::make_unique<QImageReader>(&buffer, suffix);
        const bool known = named->canRead();
        buffer.seek(0);
        if (known)
            return named;
    }
    return std::make_unique<QImageReader>(&buffer);
}

// The name Qt gives the format of a file whose reader it found by content.
QByteArray formatOf(QImageReader& reader)
{
    const QByteArray format = reader.format().toLower();
    if (format == "jpg")
        return "jpeg";
    if (format == "tif")
        return "tiff";
    return format;
}

// A true-colour Targa file (type 2, or 10 run-length coded) may carry a colour map that
// its pixels do not use; Qt's reader reads the map as pixels. The same file without it:
// map type 0, no map fields, the map's bytes taken out.
bool hasUnusedColourMap(QByteArray const& file)
{
    return file.size() >= 18 && file[1] == 1 && (file[2] == 2 || file[2] == 10);
}

QByteArray withoutColourMap(QByteArray const& file)
{
    const auto byte = [&file](int at) { return int(uchar(file[at])); };
    const qint64 entries = byte(5) | byte(6) << 8;
    const qint64 mapBytes = entries * ((byte(7) + 7) / 8);
    const qint64 start = 18 + byte(0);
    if (start + mapBytes > file.size())
        return file;
    QByteArray result = file.left(int(start)) + file.mid(int(start + mapBytes));
    result[1] = '\0';
    for (int at = 3; at < 8; ++at)
        result[at] = '\0';
    // The extension and developer areas the footer points to moved with the rest.
    if (result.size() >= 18 + 26 && result.endsWith(QByteArray("TRUEVISION-XFILE.\0", 18))) {
        for (const int field : { 26, 22 }) {
            const int at = result.size() - field;
            quint32 offset = quint32(uchar(result[at])) | quint32(uchar(result[at + 1])) << 8
                | quint32(uchar(result[at + 2])) << 16 | quint32(uchar(result[at + 3])) << 24;
            if (offset >= quint32(start + mapBytes)) {
                offset -= quint32(mapBytes);
                for (int i = 0; i < 4; ++i)
                    result[at + i] = char((offset >> (8 * i)) & 0xFF);
            }
        }
    }
    return result;
}

// The formats read, by the name Qt gives the file's content: those whose structure
// walk or decoder refuses a picture with part of its coded data missing. Not read: SVG
// (its document loads the files and pictures it names), XPM, MNG and Apple icons.
bool isReadFormat(QByteArray const& format)
{
    static const char* const formats[] = { "jpeg", "jpg", "tiff", "tif", "png", "bmp", "gif", "webp", "pbm", "pgm",
        "ppm", "wbmp", "xbm", "tga", "ico", "cur" };
    return std::any_of(std::begin(formats), std::end(formats), [&format](char const* f) { return format == f; });
}

// The pixel format the reader's header gives; Qt's JPEG reader answers with an
// uninitialised value for some damaged headers, which is taken as unknown. Qt's WebP
// reader makes an animation's canvas to answer, so WebP is taken as 32-bit colour.
QImage::Format headerFormat(QImageReader& reader)
{
    if (reader.format() == "webp")
        return QImage::Format_ARGB32;
    const QImage::Format answer = reader.imageFormat();
    int value = 0;
    static_assert(sizeof answer == sizeof value, "QImage::Format is an int");
    std::memcpy(&value, &answer, sizeof value);
    return value > QImage::Format_Invalid && value < QImage::NImageFormats ? QImage::Format(value)
                                                                           : QImage::Format_Invalid;
}

// What reading a picture of the declared size holds at its peak: the file's bytes, Qt's
// picture, a converted copy of it, our image, and the decoder's own buffers (a
// progressive JPEG keeps a 16-bit coefficient of every sample).
double decodingBytes(QImage::Format format, double pixels, qint64 fileBytes)
{
    const int bits = format == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(format).bitsPerPixel();
    const double picture = std::max(4.0, bits / 8.0);
    const double ours = bits > 32 ? sizeof(ColorRGB<unsigned short, false>) : sizeof(ColorRGB<unsigned char, false>);
    return double(fileBytes) + pixels * (2.0 * picture + ours + 6.0);
}

} // namespace

std::shared_ptr<Image> Image::loadOtherImage(QString const& path)
{
    std::shared_ptr<Image> result;
    const auto refused = [&path](QString const& text) {
        std::shared_ptr<Image> failure = std::make_shared<ImageRGB<ColorRGB<unsigned char, false>>>(0, 0);
        failure->errorText = text;
        failure->fileName = path;
        return failure;
    };
    // The file is read once; what is judged below is what Qt decodes.
    QByteArray bytes;
    switch (FileSnapshot::read(path, bytes)) {
    case FileSnapshot::Status::Read:
        break;
    case FileSnapshot::Status::NotRegular:
        return refused(tr("The image file is not a regular file."));
    case FileSnapshot::Status::Changed:
        return refused(tr("The image file changed while it was read."));
    case FileSnapshot::Status::TooLarge:
        return refused(tr("Out of memory."));
    case FileSnapshot::Status::Unreadable:
        return refused(tr("Cannot open the image file."));
    }
    // libtiff copies every tag of a directory it reads, and the TIFF reader's first answer
    // reads one: a TIFF whose tags claim more than its bytes goes no further.
    const QString tiffRefusal
        = TiffDirectoryCheck::refusal(reinterpret_cast<uchar const*>(bytes.constData()), bytes.size());
    if (!tiffRefusal.isNull())
        return refused(tiffRefusal);
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    std::unique_ptr<QImageReader> reader = readerOf(buffer, suffix);
    QByteArray format = formatOf(*reader);
    if (format == "tga" && hasUnusedColourMap(bytes)) {
        reader.reset();
        buffer.close();
        bytes = withoutColourMap(bytes);
        buffer.open(QIODevice::ReadOnly);
        reader = readerOf(buffer, suffix);
        format = formatOf(*reader);
    }
    reader->setAutoTransform(true);
    const uchar* data = reinterpret_cast<uchar const*>(bytes.constData());
    const qint64 size = bytes.size();
    // The reader's text for unreadable data, also where the file's structure shows it.
    const QString unreadable = QCoreApplication::translate("QImageReader", "Unable to read image data");
    // Qt knows a WBMP only when its rows fill the file: a cut one has a WBMP's header.
    if (format.isEmpty() && suffix == "wbmp") {
        const ImageFileCheck::Survey wbmp = PixelDataCheck::wbmpSurvey(data, size);
        if (wbmp.width > 0 && !wbmp.complete) {
            if (!MemoryCheck::fits(MemoryCheck::storedPixels(double(wbmp.width), double(wbmp.height)),
                    decodingBytes(QImage::Format_Mono, double(wbmp.width) * double(wbmp.height), size)))
                return refused(tr("Out of memory."));
            return refused(unreadable);
        }
    }
    // Nothing of a format not read reaches its decoder, whatever the file's name.
    if (!isReadFormat(format))
        return refused(QCoreApplication::translate("QImageReader", "Unsupported image format"));
    // The structure first: some readers allocate the picture, or a chunk's declared
    // length, before they find the file cut, and Qt's size may not be the one they
    // allocate. Qt reads the size from a header only when the walk found none.
    const ImageFileCheck::Survey survey = ImageFileCheck::survey(format, data, size);
    double width = double(survey.width), height = double(survey.height);
    const bool known = survey.width >= 0 && survey.height >= 0;
    QSize declared;
    if (!known && survey.complete)
        declared = reader->size();
    if (!known && declared.isValid()) {
        width = declared.width();
        height = declared.height();
    }
    // A picture that cannot fit is refused as such, even when its file is damaged too.
    // The pixel format of a damaged file is asked for only from libjpeg, which reads
    // the markers before the scan alone; libpng would read a damaged chunk.
    const QImage::Format pixelFormat
        = survey.complete || format == "jpeg" ? headerFormat(*reader) : QImage::Format_Invalid;
    if ((known || declared.isValid())
        && !MemoryCheck::fits(
            MemoryCheck::storedPixels(width, height), decodingBytes(pixelFormat, width * height, size)))
        return refused(tr("Out of memory."));
    if (!survey.complete)
        return refused(unreadable);
    if (!known && !declared.isValid())
        return refused(reader->error() == QImageReader::UnknownError ? unreadable : reader->errorString());
    if (width <= 0.0 || height <= 0.0)
        return refused(unreadable);
    // libjpeg fills a scan that ends early and only warns.
    if (format == "jpeg" && !JpegDataCheck::isComplete(data, size))
        return refused(unreadable);
    if (format == "tiff") {
        const TiffFileCheck::Verdict verdict = TiffFileCheck::check(data, size);
        if (verdict == TiffFileCheck::Verdict::Unsupported)
            return refused(QCoreApplication::translate("QImageReader", "Unsupported image format"));
        if (verdict == TiffFileCheck::Verdict::Incomplete)
            return refused(unreadable);
    }
    QImage image = reader->read();
    const QString readError = reader->errorString();
    // The bytes go before the picture is copied.
    reader.reset();
    buffer.close();
    bytes = QByteArray();
    if (image.isNull() || image.bitPlaneCount() >= 65) {
        result = std::make_shared<ImageRGB<ColorRGB<unsigned char, false>>>(0, 0);
        result->errorText = readError;
    } else {
        try {
            const int planes = image.bitPlaneCount();
            if (planes > 47) {
                // Rows of four 16-bit samples: RGBX64 and RGBA64; anything else is made so.
                if (image.format() != QImage::Format_RGBX64 && image.format() != QImage::Format_RGBA64)
                    image = image.convertToFormat(QImage::Format_RGBA64);
                if (image.isNull())
                    throw std::bad_alloc();
                const QImage& source = image;
                result = std::make_shared<ImageRGB<ColorRGB<unsigned short, false>>>(
                    [&source](int row) { return reinterpret_cast<unsigned short const*>(source.constScanLine(row)); },
                    source.width(), source.height(), true);
            } else {
                // Rows of 32-bit 0xAARRGGBB words; every other layout is converted first.
                if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
                    image = image.convertToFormat(QImage::Format_RGB32);
                if (image.isNull())
                    throw std::bad_alloc();
                const QImage& source = image;
                result = std::make_shared<ImageRGB<ColorRGB<unsigned char, false>>>(
                    [&source](int row) { return source.constScanLine(row); }, source.width(), source.height());
            }
        } catch (std::bad_alloc&) {
            result = std::make_shared<ImageRGB<ColorRGB<unsigned char, false>>>(0, 0);
            result->errorText = tr("Out of memory.");
        }
    }
    result->fileName = path;
    return result;
}
