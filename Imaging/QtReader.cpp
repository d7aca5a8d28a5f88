#include "Imaging/Image.h"
#include "Imaging/ImageFileCheck.h"
#include "Imaging/ImageRGB.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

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
    QImage image = reader.read();
    if (image.isNull() || image.bitPlaneCount() >= 65) {
        result = std::make_shared<ImageRGB<ColorRGB<unsigned char, false>>>(0, 0);
        result->errorText = reader.errorString();
    } else if (!ImageFileCheck::isComplete(path, format)) {
        // The reader filled in what the file lacks; the text is its own for unreadable data.
        result = std::make_shared<ImageRGB<ColorRGB<unsigned char, false>>>(0, 0);
        result->errorText = QCoreApplication::translate("QImageReader", "Unable to read image data");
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
