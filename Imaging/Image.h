#pragma once

// Image: the abstract picture. The base carries everything about a picture that
// is not pixels (mean luminance, histogram, file names, saved flags, last error
// text, colour profile, camera metadata, save settings); the virtual interface
// gives size, pixel format, row exports, typed copies, colour-space conversion,
// scaled clones, statistics and crop size. The static side classifies paths by
// suffix, opens files and builds tinted icons.

#include "Imaging/ColorRGB.h"
#include "Imaging/Histogram.h"
#include "Imaging/IccProfile.h"
#include "Imaging/SavedImageType.h"

#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <functional>
#include <memory>

// Pixel-format codes that colorFormat() returns.
enum ColorFormat : int {
    RGB24 = 0, // ColorRGB<unsigned char, false>
    RGB32 = 1, // ColorRGB<unsigned char, true>, spare fourth byte
    RGB48 = 2, // ColorRGB<unsigned short, false>
    RGB96 = 3, // ColorRGB<float, false>
};

template <class P> class ImageRGB;

class Image {
    Q_DECLARE_TR_FUNCTIONS(Image)

public:
    Image();
    Image(const Image&) = default;
    Image& operator=(const Image&) = default;
    virtual ~Image();

    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual int colorFormat() const = 0;

    // Whole image into 32-bit pixel rows through the display table.
    virtual void copyToRGB32(std::function<unsigned char*(int)> rowFunction, unsigned int* lut) const = 0;
    // Whole image into 32-bit pixel rows through an optional 16-bit row transform.
    virtual void copyToRGB32(std::function<unsigned char*(int)> rowFunction,
        std::function<void(unsigned short*, int)> rowTransform) const = 0;
    virtual void copyToRGB48(std::function<unsigned short*(int)> rowFunction,
        std::function<void(unsigned short*, int)> rowTransform, bool alpha) const = 0;
    virtual void copyToRGB96(
        std::function<float*(int)> rowFunction, std::function<void(float*, int)> rowTransform) const = 0;
    // Region forms: destination pixel (i, j) reads source pixel
    // ((int)((srcX + i) * scaleFactor), (int)((srcY + j) * scaleFactor)).
    virtual void copyToRGB32(std::function<unsigned char*(int)> rowFunction, int srcX, int srcY, int width, int height,
        float scaleFactor, unsigned int* lut) const = 0;
    // Scroll-strip form: only rows py.. and columns px.. of the region; width and height are exclusive edges.
    virtual void copyToRGB32(std::function<unsigned char*(int)> rowFunction, int px, int py, int srcX, int srcY,
        int width, int height, float scaleFactor, unsigned int* lut) const = 0;
    virtual void copyToRGB32(std::function<unsigned char*(int)> rowFunction, int srcX, int srcY, int width, int height,
        float scaleFactor, std::function<void(unsigned short*, int)> rowTransform) const = 0;
    virtual void copyToRGB48(std::function<unsigned short*(int)> rowFunction, int srcX, int srcY, int width, int height,
        float scaleFactor, std::function<void(unsigned short*, int)> rowTransform, bool alpha) const = 0;
    virtual void copyToRGB96(std::function<float*(int)> rowFunction, int srcX, int srcY, int width, int height,
        float scaleFactor, std::function<void(float*, int)> rowTransform) const = 0;

    virtual void copyTo(ImageRGB<ColorRGB<unsigned char, false>>& image) const = 0;
    virtual void copyTo(ImageRGB<ColorRGB<unsigned char, true>>& image) const = 0;
    virtual void copyTo(ImageRGB<ColorRGB<unsigned short, false>>& image) const = 0;
    virtual void copyTo(ImageRGB<ColorRGB<float, false>>& image) const = 0;
    virtual void copyTo(ImageRGB<ColorRGB<unsigned char, false>>& image, float scale, bool fast) const = 0;
    virtual void copyTo(ImageRGB<ColorRGB<unsigned char, true>>& image, float scale, bool fast) const = 0;
    virtual void copyTo(ImageRGB<ColorRGB<unsigned short, false>>& image, float scale, bool fast) const = 0;
    virtual void copyTo(ImageRGB<ColorRGB<float, false>>& image, float scale, bool fast) const = 0;
    virtual void copyTo(ImageRGB<ColorRGB<unsigned char, false>>& image, int x, int y, int width, int height) const = 0;
    virtual void copyTo(ImageRGB<ColorRGB<unsigned char, true>>& image, int x, int y, int width, int height) const = 0;
    virtual void copyTo(
        ImageRGB<ColorRGB<unsigned short, false>>& image, int x, int y, int width, int height) const = 0;
    virtual void copyTo(ImageRGB<ColorRGB<float, false>>& image, int x, int y, int width, int height) const = 0;

    // Re-encodes the pixels in place from one profile into another; iccProfile stays.
    virtual void convertColorSpace(IccProfile const& from, IccProfile const& to) = 0;
    virtual std::shared_ptr<Image> clone(float scale, bool fast) const = 0;
    virtual std::shared_ptr<Image> lazyClone(float scale, bool fast) const = 0;
    virtual void updateAverage() = 0;
    virtual void updateHistogram() = 0;
    virtual Histogram const& histogram() const;
    virtual void update() = 0;
    virtual void cropSize(int width, int height) = 0;
    virtual void setIccProfile(IccProfile const& profile);

    void setExifData(QByteArray const& data) { exifData = data; }
    bool hasSaved() const { return saved; }
    bool projectHasSaved() const { return projectSaved; }

    // Saving as JPEG or TIFF with profile and metadata; true on success.
    SavedImageType savedImageType() const;
    bool save(SavedImageType type, bool panorama);
    bool save(bool panorama);
    bool saveAsJpeg(QString const& path, int quality, bool storeExif, bool storeGps, bool convertToSrgb, bool panorama);
    bool saveAsTiff(QString const& path, bool depth8bit, bool storeExif, bool storeGps, bool convertToSrgb,
        bool panorama, bool temporary);

    bool isTiff() const { return isTiff(fileName); }
    bool isRaw() const { return isRaw(fileName); }
    bool isExr() const { return isExr(fileName); }
    bool isHdr() const { return isHdr(fileName); }
    bool isObx() const { return isObx(fileName); }

    // Opens a file of any supported kind; never null: a failed load is an empty image with its errorText.
    // progress, when given, is told on the calling thread how much of a RAW file's decoding is done,
    // from 0 towards 1, never less than before; it must not throw. Other files tell nothing.
    static std::shared_ptr<Image> create(QString const& path, bool highlight, IccProfile const& rawProfile,
        std::function<void(float)> const& progress = {});
    static std::shared_ptr<Image> loadRawImage(QString const& path, bool highlight, IccProfile const& rawProfile,
        std::function<void(float)> const& progress = {});
    static std::shared_ptr<Image> loadExrImage(QString const& path);
    static std::shared_ptr<Image> loadHdrImage(QString const& path);
    static std::shared_ptr<Image> loadOtherImage(QString const& path);
    // The size of the picture the reader would decode, read without decoding it: OpenEXR from
    // its headers, RAW from LibRaw's opening of the file in the decoder's process. False when
    // the file does not tell (damaged, not of the kind, or no decoder).
    static bool declaredExrSize(QString const& path, int& width, int& height);
    static bool declaredRawSize(QString const& path, int& width, int& height);

    static bool fileExists(QString const& path);
    // The text that refuses path before any reader or tool touches it: "The image file not
    // exist." for a missing file, a text saying what it is for anything but a regular file
    // (folder, pipe, device, socket); null for a regular file. Never opens the path.
    static QString fileRefusal(QString const& path);
    static bool isRaw(QString const& path);
    static bool isExr(QString const& path);
    static bool isHdr(QString const& path);
    static bool isJpeg(QString const& path);
    static bool isTiff(QString const& path);
    static bool isPng(QString const& path);
    static bool isObx(QString const& path);
    static bool isImage(QString const& path);

    // The icon of path tinted with color at the given alpha; size and shape stay.
    static QPixmap pixmap(QString const& path, int alpha, QColor color);
    static QIcon icon(QString const& path, QColor color, int normalAlpha, int activeAlpha, int disabledAlpha);

    float average = 0.0f;
    Histogram histogramData;
    QString fileName;
    QString projectFileName;
    bool saved = false;
    bool projectSaved = false;
    QString errorText;
    IccProfile iccProfile;
    QByteArray exifData;
    int jpegQuality = 90;
    bool depth16bit = false;
    bool storeExif = true;
    bool storeGps = true;
    bool convertToSrgb = true;
};
