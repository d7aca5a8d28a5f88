// From a bracketed series to one JPEG per built-in look, without a user interface:
// three exposures fused by the engine, each predefined preset of the catalogue turned
// into a rendering record and saved through the real ExifTool.
//
// The looks are made by the catalogue's own factories; neither the catalogue (built
// once per process) nor its shared predefined presets are touched.
//
// OMBRIX_KEEP_LOOKS=<folder> keeps two of the pictures there as PNG files.
#include "EndToEndScene.h"
#include "PresetTestSupport.h"

#include "Presets/Presets.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstring>
#include <map>
#include <memory>

using namespace EndToEnd;

namespace {

const QStringList kLooks = { "Default", "Interior", "Landscape", "LDR", "Natural", "Neutral", "Night" };
PresetPtr (*const kFactories[])() = { &Presets::createDefault, &Presets::createInterior, &Presets::createLandscape,
    &Presets::createLdr, &Presets::createNatural, &Presets::createNeutral, &Presets::createNight };
// The two pictures kept for viewing.
const QStringList kKept = { "Neutral", "Default" };

// Two looks are told apart when their pictures differ by this much per channel on average.
constexpr double kMinLookDifference = 1.0;

} // namespace

TEST(LooksEndToEnd, EachBuiltInLookGivesItsOwnJpeg)
{
    if (ExifTool::program().isEmpty())
        GTEST_SKIP() << "exiftool is not installed";
    // Nothing here may reach the user's own preset folder.
    PresetTest::TempHome home;
    SaveFolder folder;
    ASSERT_TRUE(folder.isValid());

    const std::shared_ptr<HDRImage> image = fuse();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), W);
    ASSERT_EQ(image->height(), H);
    Parameters before;
    std::memcpy(static_cast<void*>(&before), &image->parameters, sizeof before);

    std::map<QString, QImage> pictures;
    for (int i = 0; i < kLooks.size(); ++i) {
        const QString& name = kLooks[i];
        SCOPED_TRACE(name.toStdString());
        const PresetPtr look = kFactories[i]();
        ASSERT_TRUE(look);
        EXPECT_EQ(look->name, name);
        EXPECT_TRUE(look->predefined);
        EXPECT_TRUE(look->masks.empty());
        const Parameters p = *look;
        const QString path = folder.file(name + ".jpg");
        ASSERT_TRUE(image->saveAsJpeg(path, 92, true, false, false, p)) << image->errorText.toStdString();

        QImage picture(path);
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), QSize(W, H));
        // Not uniform: sky, ground and house stay apart in every look.
        EXPECT_GT(grayDeviation(picture), 15.0);
        // Sky above ground.
        EXPECT_GT(meanGray(picture, QRect(0, 5, W, 20)), meanGray(picture, QRect(0, H - 25, W, 20)) + 20.0);
        pictures[name] = picture.convertToFormat(QImage::Format_RGB32);
    }
    // The document keeps its own record.
    EXPECT_EQ(std::memcmp(&before, &image->parameters, sizeof before), 0);

    for (int i = 0; i < kLooks.size(); ++i)
        for (int j = i + 1; j < kLooks.size(); ++j) {
            const double d = meanDifference(pictures[kLooks[i]], pictures[kLooks[j]]);
            EXPECT_GT(d, kMinLookDifference) << kLooks[i].toStdString() << " / " << kLooks[j].toStdString();
        }

    const QByteArray keep = qgetenv("OMBRIX_KEEP_LOOKS");
    if (!keep.isEmpty()) {
        const QString target = QString::fromLocal8Bit(keep);
        ASSERT_TRUE(QDir().mkpath(target));
        for (QString const& name : kKept)
            EXPECT_TRUE(pictures[name].save(target + "/look-" + name.toLower() + ".png", "PNG"));
    }
}
