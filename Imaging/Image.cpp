/*
 * Implements the parts of a picture that need no pixel access: its starting colour profile, stored
 * histogram, path classification and tinted icons. The suffix classifiers share one lookup and
 * never open the file, so a match says nothing about the content. The icon builder repeats one
 * tinting step per state, varying only the opacity.
 */
#include "Imaging/Image.h"

#include <QFileInfo>
#include <QPainter>

#include <initializer_list>

Image::Image()
    : iccProfile(IccProfile::sRGB())
{
}

Image::~Image() = default;

Histogram const& Image::histogram() const
{
    return histogramData;
}

// Only the description of the colours changes; the pixels keep their values, and re-encoding them
// takes a separate convertColorSpace() call.
void Image::setIccProfile(IccProfile const& profile)
{
    iccProfile.name = profile.name;
    iccProfile.path = profile.path;
    iccProfile.rawId = profile.rawId;
    iccProfile.data = profile.data;
}

namespace {

// Compares the text after the last dot in lower case, so "a.b.JPG" matches "jpg"; entries must be
// lower case, without a dot.
bool hasSuffix(QString const& path, std::initializer_list<const char*> suffixes)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const char* s : suffixes)
        if (suffix == QLatin1String(s))
            return true;
    return false;
}

} // namespace

bool Image::fileExists(QString const& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

bool Image::isRaw(QString const& path)
{
    return hasSuffix(path,
        { "3fr", "arw", "cf2", "cr2", "cr3", "crw", "dng", "erf", "fff", "mef", "mos", "mrw", "nef", "nrw", "orf",
            "pef", "raf", "raw", "rw2", "sr2", "srw", "x3f" });
}

bool Image::isExr(QString const& path)
{
    return hasSuffix(path, { "exr" });
}

bool Image::isHdr(QString const& path)
{
    return hasSuffix(path, { "hdr", "exr" });
}

bool Image::isJpeg(QString const& path)
{
    return hasSuffix(path, { "jpg", "jpeg", "jpe", "jfif" });
}

bool Image::isTiff(QString const& path)
{
    return hasSuffix(path, { "tif", "tiff" });
}

bool Image::isPng(QString const& path)
{
    return hasSuffix(path, { "png" });
}

bool Image::isObx(QString const& path)
{
    return hasSuffix(path, { "obxx" });
}

bool Image::isImage(QString const& path)
{
    // EXR paths are covered by isHdr().
    return isJpeg(path) || isTiff(path) || isPng(path) || isRaw(path) || isHdr(path) || isObx(path);
}

QPixmap Image::pixmap(QString const& path, int alpha, QColor color)
{
    QPixmap result(path);
    if (result.isNull())
        return result;
    QPainter painter(&result);
    // SourceIn multiplies the fill's opacity by each pixel's own, which keeps the shape: alpha 128
    // over a half-opaque edge leaves about a quarter.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), QColor(color.red(), color.green(), color.blue(), alpha));
    painter.end();
    return result;
}

QIcon Image::icon(QString const& path, QColor color, int normalAlpha, int activeAlpha, int disabledAlpha)
{
    QIcon result;
    result.addPixmap(pixmap(path, normalAlpha, color), QIcon::Normal, QIcon::Off);
    result.addPixmap(pixmap(path, activeAlpha, color), QIcon::Active, QIcon::Off);
    result.addPixmap(pixmap(path, activeAlpha, color), QIcon::Active, QIcon::On);
    // Multiplying first matters in integer arithmetic: 200 gives 180, while 9 / 10 alone would be
    // 0.
    result.addPixmap(pixmap(path, activeAlpha * 9 / 10, color), QIcon::Normal, QIcon::On);
    result.addPixmap(pixmap(path, disabledAlpha, color), QIcon::Disabled, QIcon::Off);
    result.addPixmap(pixmap(path, disabledAlpha, color), QIcon::Disabled, QIcon::On);
    return result;
}
