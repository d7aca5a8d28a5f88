// Project files: saving an HDR image with its preset and history, and opening one.

#include "HDR-Engine/HDRImage.h"

#include "Core/FailureText.h"

#include "Presets/OBXFile.h"
#include "Presets/Preset.h"
#include "Presets/PresetHistory.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QImage>
#include <QtEndian>

#include <algorithm>
#include <exception>
#include <new>

namespace {

QString exceptionText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (std::bad_alloc const&) {
        return QCoreApplication::translate("HDRImage", "Out of memory.");
    } catch (std::exception const& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QCoreApplication::translate("HDRImage", "Unknown error.");
    }
}

// No preview the program writes comes near this; a larger one is not read, so a
// few bytes of picture header cannot make Qt allocate gigabytes for a picture
// that is discarded anyway.
constexpr quint64 kMaxPreviewPixels = quint64(1) << 25;

// The preview ahead on the device, as QDataStream writes a QImage (int32 1, then a
// PNG), declares a size above kMaxPreviewPixels.
bool previewTooLarge(QIODevice* device)
{
    const QByteArray head = device ? device->peek(28) : QByteArray();
    if (head.size() < 28)
        return false; // too short for a picture: Qt's reader reports it
    const auto* d = reinterpret_cast<const uchar*>(head.constData());
    if (qFromBigEndian<qint32>(d) == 0 || head.mid(4, 8) != QByteArray("\x89PNG\r\n\x1a\n", 8)
        || head.mid(16, 4) != QByteArray("IHDR"))
        return false;
    const quint64 width = qFromBigEndian<quint32>(d + 20), height = qFromBigEndian<quint32>(d + 24);
    return width * height > kMaxPreviewPixels;
}

} // namespace

bool HDRImage::saveObx(QString const& path, std::shared_ptr<Preset> const& preset_,
    std::shared_ptr<PresetHistory> const& history, std::shared_ptr<HDRImage> const& preview)
{
    projectFileName = path;
    preset = preset_->clone();
    presetHistory = history;
    errorText.clear();

    OBXFile file(path);
    bool ok = false;
    try {
        if (file.open(QIODevice::WriteOnly)) {
            std::shared_ptr<HDRImage> small = preview;
            if (!small) {
                const float s = std::min(512.0f / float(std::max(width(), height())), 1.0f);
                small = std::make_shared<HDRImage>(*this, s, false);
                small->hideMasks();
                small->setParameters(Parameters(*preset_));
            }
            QImage picture(small->width(), small->height(), QImage::Format_RGB32);
            if (small->width() > 0 && small->height() > 0 && picture.isNull())
                throw std::bad_alloc();
            small->copyToRGB32([&picture](int y) { return picture.scanLine(y); }, iccProfile.converterToSrgb());
            QDataStream& stream = file;
            stream << picture;
            writeToStream(stream);
            file.write(preset_);
            file.write(history ? history : std::make_shared<PresetHistory>());
            file.flush();
            ok = file.commit();
        }
    } catch (...) {
        file.close();
        errorText = exceptionText(std::current_exception());
        return false;
    }
    file.close();
    if (ok) {
        projectSaved = true;
        return true;
    }
    errorText = withReason(QCoreApplication::translate("HDRImage", "Error writing file."), file.errorString());
    return false;
}

std::shared_ptr<HDRImage> HDRImage::fromFile(QString const& path)
{
    Buffer2D<PointHDR> none(0, 0);
    auto empty = std::make_shared<HDRImage>(none, false);
    try {
        OBXFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            empty->errorText = QCoreApplication::translate("HDRImage", "Error reading image.");
            return empty;
        }
        if (!file.status()) {
            empty->errorText = QCoreApplication::translate("HDRImage", "Error reading image.");
            return empty;
        }
        if (file.version >= 4) {
            empty->errorText = QCoreApplication::translate("HDRImage", "File version is not supported.");
            return empty;
        }
        QDataStream& stream = file;
        if (previewTooLarge(stream.device())) {
            empty->errorText = QCoreApplication::translate("HDRImage", "Error reading image.");
            return empty;
        }
        {
            QImage preview;
            stream >> preview;
        }
        std::shared_ptr<HDRImage> image = file.version >= 3 ? fromStream(stream) : fromStream1(stream);
        // A stream refused before its tiles (its size does not fit) ends the load with its reason.
        if (image->width() == 0 && !image->errorText.isEmpty()) {
            empty->errorText = image->errorText;
            return empty;
        }
        image->preset = file.read<std::shared_ptr<Preset>>();
        if (file.version == 1) {
            for (MaskPresetPtr const& mask : image->preset->masks) {
                if (mask && mask->maskIndex >= 1 && mask->maskIndex <= 12)
                    image->setMaskInit(mask->maskIndex, true);
            }
        }
        image->presetHistory = file.read<std::shared_ptr<PresetHistory>>();
        if (file.status() && image->width() > 0) {
            image->fileName = path;
            image->projectFileName = path;
            image->projectSaved = true;
            return image;
        }
        empty->errorText = QCoreApplication::translate("HDRImage", "Error reading image.");
    } catch (...) {
        // A partly read image is never handed out.
        empty->errorText = exceptionText(std::current_exception());
    }
    return empty;
}
