#include "Imaging/Image.h"
#include "Imaging/ImageFileCheck.h"
#include "Imaging/ImageRGB.h"
#include "Imaging/JpegDataCheck.h"
#include "Imaging/MemoryCheck.h"
#include "Imaging/TiffFileCheck.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace {

// A file that is only read, never mapped: Qt's TIFF reader maps a whole QFile into memory,
// and the mapped pages count as the process's own while the picture is decoded (a 24 MPix
// 16-bit file adds 144 MB to the decoded picture's memory).
class UnmappedFile : public QIODevice {
public:
    explicit UnmappedFile(QString const& path)
        : file_(path)
    {
    }

    bool open()
    {
        return file_.open(QIODevice::ReadOnly) && QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 size() const override { return file_.size(); }
    bool seek(qint64 position) override { return QIODevice::seek(position) && file_.seek(position); }

protected:
    qint64 readData(char* data, qint64 count) override { return file_.read(data, count); }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile file_;
};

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

// What reading a picture of the declared size holds at its peak: Qt's picture, a
// converted copy of it, our image, and the decoder's own buffers (a progressive JPEG
// keeps a 16-bit coefficient of every sample).
double decodingBytes(QImage::Format format, double pixels)
{
    const int bits = format == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(format).bitsPerPixel();
    const double picture = std::max(4.0, bits / 8.0);
    const double ours = bits > 32 ? sizeof(ColorRGB<unsigned short, false>) : sizeof(ColorRGB<unsigned char, false>);
    return pixels * (2.0 * picture + ours + 6.0);
}

} // namespace

std::shared_ptr<Image> Image::loadOtherImage(QString const& path)
{
    std::shared_ptr<Image> result;
    UnmappedFile file(path);
    const QString suffix = QFileInfo(path).suffix().toLower();
    QImageReader reader;
    if ((suffix == "tif" || suffix == "tiff") && file.open())
        reader.setDevice(&file);
    else
        reader.setFileName(path);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    const auto refused = [&path](QString const& text) {
        std::shared_ptr<Image> failure = std::make_shared<ImageRGB<ColorRGB<unsigned char, false>>>(0, 0);
        failure->errorText = text;
        failure->fileName = path;
        return failure;
    };
    // Nothing of a format not read reaches its decoder, whatever the file's name.
    if (!isReadFormat(format))
        return refused(QCoreApplication::translate("QImageReader", "Unsupported image format"));
    // The reader's text for unreadable data, also where the file's structure shows it.
    const QString unreadable = QCoreApplication::translate("QImageReader", "Unable to read image data");
    // The structure first: some readers allocate the picture, or a chunk's declared
    // length, before they find the file cut, and Qt's size may not be the one they
    // allocate. Qt reads the size from a header only when the walk found none.
    const ImageFileCheck::Survey survey = ImageFileCheck::survey(path, format);
    double width = double(survey.width), height = double(survey.height);
    const bool known = survey.width >= 0 && survey.height >= 0;
    QSize declared;
    if (!known && survey.complete)
        declared = reader.size();
    if (!known && declared.isValid()) {
        width = declared.width();
        height = declared.height();
    }
    // A picture that cannot fit is refused as such, even when its file is damaged too.
    // The pixel format of a damaged file is asked for only from libjpeg, which reads
    // the markers before the scan alone; libpng would read a damaged chunk.
    const QImage::Format pixelFormat
        = survey.complete || format == "jpeg" ? headerFormat(reader) : QImage::Format_Invalid;
    if ((known || declared.isValid())
        && !MemoryCheck::fits(MemoryCheck::storedPixels(width, height), decodingBytes(pixelFormat, width * height)))
        return refused(tr("Out of memory."));
    if (!survey.complete)
        return refused(unreadable);
    if (!known && !declared.isValid())
        return refused(reader.error() == QImageReader::UnknownError ? unreadable : reader.errorString());
    if (width <= 0.0 || height <= 0.0)
        return refused(unreadable);
    // libjpeg fills a scan that ends early and only warns.
    if (format == "jpeg" && !JpegDataCheck::isComplete(path))
        return refused(unreadable);
    if (format == "tiff") {
        const TiffFileCheck::Verdict verdict = TiffFileCheck::check(path);
        if (verdict == TiffFileCheck::Verdict::Unsupported)
            return refused(QCoreApplication::translate("QImageReader", "Unsupported image format"));
        if (verdict == TiffFileCheck::Verdict::Incomplete)
            return refused(unreadable);
    }
    QImage image = reader.read();
    if (image.isNull() || image.bitPlaneCount() >= 65) {
        result = std::make_shared<ImageRGB<ColorRGB<unsigned char, false>>>(0, 0);
        result->errorText = reader.errorString();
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
