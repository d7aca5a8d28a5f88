/*
 * Writes a picture to disk as JPEG or TIFF and remembers the settings, so that a later save can
 * repeat them. saveAsJpeg and saveAsTiff store path and options in the image's fields, and
 * save(type, panorama) reads them from there. That method copies the pixels into a QImage, encodes
 * it to a temporary file and lets ExifTool add the metadata and produce the target. Failures come
 * back as false with errorText set.
 */
#include "Core/FailureText.h"
#include "Imaging/ExifTool.h"
#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include <exception>
#include <functional>
#include <new>

// The format follows from the file name, but only once a save has succeeded. The suffix is
// lower-cased and must match exactly: "A.JPG" gives JPEG, while "a.jpeg" gives SavedImageNone.
SavedImageType Image::savedImageType() const
{
    if (!saved)
        return SavedImageNone;
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("jpg"))
        return SavedImageJpeg;
    if (suffix == QLatin1String("tif"))
        return SavedImageTiff;
    if (suffix == QLatin1String("obxx"))
        return SavedImageProject;
    return SavedImageNone;
}

bool Image::save(SavedImageType type, bool panorama)
{
    try {
        const ExifTool exifTool(fileName);
        const bool jpeg = type == SavedImageJpeg;
        // JPEG is written with 8 bits per channel whatever depth16bit says.
        const bool deep = !jpeg && depth16bit;
        QImage image(width(), height(), deep ? QImage::Format_RGBX64 : QImage::Format_RGB32);
        if (image.isNull()) {
            errorText = tr("Error saving image.");
            return false;
        }
        std::function<void(unsigned short*, int)> transform;
        if (convertToSrgb)
            transform = iccConverter(iccProfile, IccProfile::sRGB());

        // Rows are handed out concurrently; scanLine() would detach the image from
        // every worker at once, so the addresses come from the bits taken here.
        uchar* bits = image.bits();
        // As a qsizetype it keeps row * bytesPerLine in 64 bits on 64-bit platforms: row 30000 at
        // 160000 bytes per line starts at 4.8 billion, beyond an int.
        const qsizetype bytesPerLine = image.bytesPerLine();
        if (deep)
            copyToRGB48(
                [bits, bytesPerLine](int row) { return reinterpret_cast<unsigned short*>(bits + row * bytesPerLine); },
                transform, true);
        else
            copyToRGB32([bits, bytesPerLine](int row) { return bits + row * bytesPerLine; }, transform);

        const QString temporary = exifTool.tmpImageFile();
        bool written = false;
        // The system's reason for a failure, when it gives one (a full disk, a read-only folder).
        QString reason;
        if (!temporary.isEmpty()) {
            // The block closes the file before saveMetadata works on it. flush() counts towards
            // success because buffered bytes may meet a full disk only there.
            QFile file(temporary);
            if (file.open(QIODevice::WriteOnly)) {
                QImageWriter writer(&file, jpeg ? "JPEG" : "TIFF");
                writer.setQuality(jpeg ? jpegQuality : -1);
                written = writer.write(image) && file.flush();
            }
            if (file.error() != QFileDevice::NoError)
                reason = file.errorString();
        } else {
            reason = exifTool.workFolderError();
        }
        // The target is replaced only by a complete file, so a failure keeps it as it was.
        const QByteArray icc = convertToSrgb ? IccProfile::sRGB().fileData() : iccProfile.fileData();
        // A failed write skips the metadata step. The profile handed over matches the pixels: sRGB
        // after conversion, otherwise the image's own.
        if (written && exifTool.saveMetadata(icc, exifData, storeExif, storeGps, panorama, true, &reason)) {
            saved = true;
            return true;
        }
        errorText = withReason(tr("Error saving image."), reason);
        return false;
    } catch (std::bad_alloc&) {
        errorText = tr("Out of memory.");
        return false;
    } catch (...) {
        errorText = tr("Error saving image.");
        return false;
    }
}

bool Image::save(bool panorama)
{
    const SavedImageType type = savedImageType();
    // A project file also ends here, since only JPEG and TIFF can be repeated.
    if (type != SavedImageJpeg && type != SavedImageTiff) {
        // Reported like every other failure: the caller is a job thread.
        errorText = tr("Parameters for saving not exist.");
        return false;
    }
    return save(type, panorama);
}

bool Image::saveAsJpeg(
    QString const& path, int quality, bool storeExif_, bool storeGps_, bool convertToSrgb_, bool panorama)
{
    fileName = path;
    jpegQuality = quality;
    storeExif = storeExif_;
    storeGps = storeGps_;
    convertToSrgb = convertToSrgb_;
    return save(SavedImageJpeg, panorama);
}

bool Image::saveAsTiff(QString const& path, bool depth8bit, bool storeExif_, bool storeGps_, bool convertToSrgb_,
    bool panorama, bool temporary)
{
    const QString oldFileName = fileName;
    const bool oldSaved = saved, oldDepth16bit = depth16bit, oldStoreExif = storeExif, oldStoreGps = storeGps,
               oldConvertToSrgb = convertToSrgb;
    fileName = path;
    depth16bit = !depth8bit;
    storeExif = storeExif_;
    storeGps = storeGps_;
    convertToSrgb = convertToSrgb_;
    const bool result = save(SavedImageTiff, panorama);
    // A temporary export puts the fields back after success and failure alike, so savedImageType()
    // still describes the earlier save. errorText is left as save() set it, for the caller to
    // read.
    if (temporary) {
        fileName = oldFileName;
        saved = oldSaved;
        depth16bit = oldDepth16bit;
        storeExif = oldStoreExif;
        storeGps = oldStoreGps;
        convertToSrgb = oldConvertToSrgb;
    }
    return result;
}
