// From a bracketed series to saved files without a user interface: three 16-bit
// exposures of a known scene fused by the engine, then saved as JPEG and as 16-bit
// TIFF with another parameter record, through the real ExifTool.
#include "HDR-Engine/HDREngine.h"
#include "HDR-Engine/HDRImage.h"
#include "Imaging/ExifTool.h"
#include "Imaging/IccProfile.h"
#include "Imaging/TempDirectory.h"
#include "common/BracketedSeries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRgba64>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

using MP = MaskParameters;
using RGB48px = ColorRGB<unsigned short, false>;

constexpr int W = 150;
constexpr int H = 100;

// Linear radiance: a left-to-right ramp over a wide range with a warm tint, and a bright
// window in the upper right that only the darkest exposure holds without clipping.
Bracket::Radiance scene(float x, float y)
{
    const float ramp = 0.01f * std::pow(400.0f, x / float(W - 1));
    const bool window = x > 0.7f * W && y < 0.35f * H;
    const float v = window ? 3.0f : ramp * (0.8f + 0.2f * y / float(H - 1));
    return Bracket::Radiance { v, 0.8f * v, 0.55f * v };
}

std::vector<std::shared_ptr<Image>> series()
{
    return Bracket::series<RGB48px>(W, H, scene);
}

// Output of the exiftool program for arguments, empty when it cannot run.
QByteArray exiftool(const QStringList& arguments)
{
    QProcess process;
    process.start(ExifTool::program(), arguments);
    if (!process.waitForStarted(30000) || !process.waitForFinished(60000) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

QString tag(const QString& file, const QString& name)
{
    return QString::fromUtf8(exiftool({ "-s", "-s", "-s", "-" + name, file })).trimmed();
}

Parameters documentRecord()
{
    Parameters p = Parameters::neutral();
    p.base.values[MP::Brightness] = -0.4f;
    p.base.values[MP::Saturation] = -0.3f;
    return p;
}

// What the saves are asked to render: tone, colour, a curve and a table.
Parameters saveRecord()
{
    Parameters p = Parameters::neutral();
    p.base.values[MP::Brightness] = 0.3f;
    p.base.values[MP::Contrast] = 0.2f;
    p.base.values[MP::Saturation] = 0.25f;
    p.base.values[MP::Temperature] = 0.2f;
    p.base.values[MP::Details] = 0.3f;
    p.base.curveIdentity[0] = false;
    for (int i = 0; i < 256; ++i) {
        const float x = float(i) / 255.0f;
        p.base.curves[0][i] = std::min(1.0f, x + 0.1f * std::sin(3.14159f * x));
    }
    p.base.curves[0][256] = p.base.curves[0][255];
    p.tableEmpty[18] = false; // guards table 21: saturation by hue
    for (int i = 0; i < 256; ++i)
        p.tables[21][i] = 0.2f * std::sin(float(i) * 0.05f);
    return p;
}

class EndToEndSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (ExifTool::program().isEmpty())
            GTEST_SKIP() << "exiftool is not installed";
        if (IccProfile::sRGB().isNull())
            IccProfile::readSystemProfiles();
        ASSERT_TRUE(work.isValid());
        savedTemp = tempDirectory;
        tempDirectory = QDir(work.path()).absolutePath();
        ASSERT_TRUE(QDir().mkpath(tempDirectory + "/out"));
    }

    void TearDown() override { tempDirectory = savedTemp; }

    std::shared_ptr<HDRImage> fuse()
    {
        HDREngine engine;
        engine.setSourceImages(series());
        EXPECT_TRUE(engine.createHDRImage(false, false, true)) << engine.errorText.toStdString();
        return engine.hdrImage;
    }

    // Working folders left behind under the temporary folder.
    int leftovers() const
    {
        return QDir(tempDirectory).entryList({ "ombrixp2-*" }, QDir::Dirs | QDir::NoDotAndDotDot).size();
    }

    QString out(const char* name) const { return tempDirectory + "/out/" + name; }

    QTemporaryDir work;
    QString savedTemp;
};

TEST_F(EndToEndSave, JpegAndSixteenBitTiffCarryPictureProfileAndSoftware)
{
    const std::shared_ptr<HDRImage> image = fuse();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), W);
    ASSERT_EQ(image->height(), H);
    image->setParameters(documentRecord());
    Parameters before;
    std::memcpy(static_cast<void*>(&before), &image->parameters, sizeof before);
    const Parameters p = saveRecord();
    // The bytes a save must write, and what the document's own record would give instead.
    const std::unique_ptr<ImageRGB<HDRImage::RenderPixel>> expected = image->renderForSave(p);
    const std::unique_ptr<ImageRGB<HDRImage::RenderPixel>> document = image->renderForSave(image->parameters);

    const QString jpeg = out("picture.jpg");
    ASSERT_TRUE(image->saveAsJpeg(jpeg, 95, true, false, false, p)) << image->errorText.toStdString();
    const QString tiff = out("picture.tif");
    ASSERT_TRUE(image->saveAsTiff(tiff, false, true, false, false, p, false)) << image->errorText.toStdString();

    // The document is as it was: same record, same name of the last save.
    EXPECT_EQ(std::memcmp(&before, &image->parameters, sizeof before), 0);
    EXPECT_FALSE(image->neutralRendering);
    EXPECT_EQ(image->fileName, tiff);
    EXPECT_EQ(leftovers(), 0);

    // JPEG: decodes at the size, close to the rendered bytes, brighter to the right like the scene.
    const QImage j(jpeg);
    ASSERT_FALSE(j.isNull());
    EXPECT_EQ(j.width(), W);
    EXPECT_EQ(j.height(), H);
    double jpegError = 0.0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const QRgb q = j.pixel(x, y);
            const HDRImage::RenderPixel& e = (*expected)(x, y);
            jpegError += std::abs(qRed(q) - e.r) + std::abs(qGreen(q) - e.g) + std::abs(qBlue(q) - e.b);
        }
    EXPECT_LT(jpegError / (3.0 * W * H), 3.0);
    EXPECT_LT(qGray(j.pixel(5, H - 5)) + 20, qGray(j.pixel(W / 2, H - 5)));

    // 16-bit TIFF: exactly the rendered bytes x 257, not the document's own rendering.
    const QImage t(tiff);
    ASSERT_FALSE(t.isNull());
    EXPECT_EQ(t.width(), W);
    EXPECT_EQ(t.height(), H);
    EXPECT_EQ(t.depth(), 64);
    const QImage t64 = t.convertToFormat(QImage::Format_RGBX64);
    int mismatches = 0, differsFromDocument = 0;
    for (int y = 0; y < H; ++y) {
        const QRgba64* row = reinterpret_cast<const QRgba64*>(t64.constScanLine(y));
        for (int x = 0; x < W; ++x) {
            const HDRImage::RenderPixel& e = (*expected)(x, y);
            mismatches += row[x].red() != e.r * 257 || row[x].green() != e.g * 257 || row[x].blue() != e.b * 257;
            const HDRImage::RenderPixel& d = (*document)(x, y);
            differsFromDocument += d.r != e.r || d.g != e.g || d.b != e.b;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(differsFromDocument, W * H / 2);

    // Both files carry the image's profile and the software tag, written by ExifTool.
    const QString profileFile = tempDirectory + "/profile.icc";
    QFile profile(profileFile);
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    ASSERT_EQ(profile.write(image->iccProfile.data), image->iccProfile.data.size());
    profile.close();
    const QString description = tag(profileFile, "ProfileDescription");
    ASSERT_FALSE(description.isEmpty());
    for (const QString& file : { jpeg, tiff }) {
        const QByteArray icc = exiftool({ "-b", "-ICC_Profile", file });
        EXPECT_FALSE(icc.isEmpty()) << file.toStdString();
        EXPECT_EQ(icc, image->iccProfile.fileData()) << file.toStdString();
        EXPECT_EQ(tag(file, "ICC_Profile:ProfileDescription"), description) << file.toStdString();
        EXPECT_TRUE(tag(file, "Software").startsWith("Ombrix Pro ")) << tag(file, "Software").toStdString();
    }
    EXPECT_EQ(QFileInfo(tiff).suffix(), QString("tif"));
}

// A failed save (a folder that does not exist) reports the failure and leaves the document alone.
TEST_F(EndToEndSave, FailedSaveKeepsDocumentRecord)
{
    const std::shared_ptr<HDRImage> image = fuse();
    ASSERT_TRUE(image);
    image->setParameters(documentRecord());
    Parameters before;
    std::memcpy(static_cast<void*>(&before), &image->parameters, sizeof before);
    const QString target = tempDirectory + "/missing/picture.jpg";
    EXPECT_FALSE(image->saveAsJpeg(target, 90, true, false, false, saveRecord()));
    EXPECT_FALSE(image->errorText.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(std::memcmp(&before, &image->parameters, sizeof before), 0);
    EXPECT_EQ(leftovers(), 0);
}

} // namespace
