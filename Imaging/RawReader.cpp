#include "Imaging/Image.h"
#include "Imaging/ImageRGB.h"
#include "Imaging/RawDecoderProcess.h"

#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Image48 = ImageRGB<ColorRGB<unsigned short, false>>;

// Runs the decoder once, in its own process, and collects its rows into a new 16-bit image.
// The process hands on rows of one size the memory allows, each row in the picture.
int decode(const char** arguments, std::shared_ptr<Image>& result, const std::function<void(float)>& progress)
{
    std::shared_ptr<Image48> image;
    const auto rows = [&image](int width, int height, int row, unsigned short* samples) {
        if (!image)
            image = std::make_shared<Image48>(width, height);
        TileBuffer<ColorRGB<unsigned short, false>>* tiles = image->tiles_.get();
        const int tileRow = (row >> 5) * image->tilesX_;
        const int offset = (row & 31) << 5;
        for (int x0 = 0; x0 < width; x0 += 32) {
            ColorRGB<unsigned short, false>* d = tiles[tileRow + (x0 >> 5)].data + offset;
            const int n = std::min(32, width - x0);
            const unsigned short* s = samples + 3 * x0;
            for (int i = 0; i < n; ++i, s += 3)
                d[i] = { s[0], s[1], s[2] };
        }
    };
    const std::vector<QByteArray> options(arguments + 1, arguments + 17);
    const int code = RawDecoderProcess::run(options, rows, progress);
    if (code == 0 && image)
        result = image;
    return code == 0 && !image ? 1 : code;
}

// Dcraw2's vector for the file at localPath: a program name, the options and the file, and
// room for one more.
void setArguments(
    const char* (&arguments)[18], const QByteArray& localPath, bool highlight, IccProfile const& rawProfile)
{
    const char* const plain[18] = { "", "-o", "1", "-W", "-H", "0", "-g", "2.4", "12.92", "-w", "-q", "2", "-6", "-T",
        "-s", "0", localPath.constData(), "" };
    std::copy(plain, plain + 18, arguments);
    if (highlight)
        arguments[5] = "2+";
    // The working space is recognised by the file the profile came from.
    if (!rawProfile.path.isEmpty() && rawProfile.path == IccProfile::adobeRGB().path) {
        arguments[2] = "2";
        arguments[7] = "2.2";
        arguments[8] = "0";
    } else if (!rawProfile.path.isEmpty() && rawProfile.path == IccProfile::proPhoto().path) {
        arguments[2] = "4";
        arguments[7] = "1.8";
        arguments[8] = "0";
    }
}

// Absolute, so that a name starting with "-" or "+" is not taken for an option.
QByteArray fileArgument(QString const& path)
{
    return QFileInfo(path).absoluteFilePath().toLocal8Bit();
}

} // namespace

bool Image::declaredRawSize(QString const& path, int& width, int& height)
{
    try {
        const QByteArray localPath = fileArgument(path);
        const char* arguments[18];
        setArguments(arguments, localPath, false, IccProfile());
        return RawDecoderProcess::measure(std::vector<QByteArray>(arguments + 1, arguments + 17), width, height);
    } catch (...) {
        return false;
    }
}

std::shared_ptr<Image> Image::loadRawImage(
    QString const& path, bool highlight, IccProfile const& rawProfile, std::function<void(float)> const& progress)
{
    const QByteArray localPath = fileArgument(path);
    const char* arguments[18];
    setArguments(arguments, localPath, highlight, rawProfile);

    // A second decode starts its progress over: only what goes beyond the first is told.
    float told = 0.0f;
    std::function<void(float)> grown;
    if (progress)
        grown = [&told, &progress](float done) {
            if (done > told) {
                told = done;
                progress(done);
            }
        };

    std::shared_ptr<Image> result;
    int code = decode(arguments, result, grown);
    if (code != 0 && highlight) {
        arguments[5] = "0";
        result.reset();
        code = decode(arguments, result, grown);
    }
    if (code != 0) {
        result = std::make_shared<ImageRGB<ColorRGB<unsigned char, false>>>(0, 0);
        if (code == 2)
            result->errorText = tr("Out of memory.");
        else if (code == RawDecoderProcess::notStarted)
            result->errorText = tr("The RAW decoder cannot be started.");
        else
            result->errorText = tr("Cannot decode the raw image.");
    }
    result->fileName = path;
    return result;
}
