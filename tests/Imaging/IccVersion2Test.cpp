// Saved images embed the built-in working spaces as ICC version-2 profiles that give
// the same colours as the version-4 profiles the program works with.
#include "ImagePixels.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

void loadProfiles()
{
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
}

struct Space {
    const char* name;
    IccProfile& (*profile)();
};

const Space kSpaces[] = {
    { "sRGB", &IccProfile::sRGB },
    { "AdobeRGB", &IccProfile::adobeRGB },
    { "ProPhoto", &IccProfile::proPhoto },
};

std::string spaceName(const ::testing::TestParamInfo<Space>& info)
{
    return info.param.name;
}

// Tag signature and type of every entry of the tag table.
std::vector<std::pair<std::string, std::string>> tagTypes(const QByteArray& icc)
{
    const auto u32 = [&icc](int at) {
        return uint32_t(uchar(icc[at])) << 24 | uint32_t(uchar(icc[at + 1])) << 16 | uint32_t(uchar(icc[at + 2])) << 8
            | uint32_t(uchar(icc[at + 3]));
    };
    std::vector<std::pair<std::string, std::string>> tags;
    const int count = int(u32(128));
    for (int i = 0; i < count && 144 + 12 * i <= icc.size(); ++i) {
        const int entry = 132 + 12 * i;
        const int offset = int(u32(entry + 4));
        tags.emplace_back(icc.mid(entry, 4).toStdString(), icc.mid(offset, 4).toStdString());
    }
    return tags;
}

class IccVersion2Test : public ::testing::TestWithParam<Space> {
protected:
    void SetUp() override { loadProfiles(); }
};

// The v2 form: version 2.1, v2 tag types only, the same description, D50 white.
TEST_P(IccVersion2Test, FileDataIsAVersion2Profile)
{
    const IccProfile& profile = GetParam().profile();
    const QByteArray v2 = profile.fileData();
    ASSERT_GE(v2.size(), 132);
    EXPECT_NE(v2, profile.data);
    EXPECT_EQ(uchar(v2[8]), 0x02);
    EXPECT_EQ(uchar(v2[9]), 0x10);
    EXPECT_EQ(uchar(profile.data[8]), 0x04);
    const auto tags = tagTypes(v2);
    ASSERT_FALSE(tags.empty());
    for (const auto& tag : tags) {
        SCOPED_TRACE(tag.first);
        // 'para' curves and 'mluc' texts exist only from version 4 on.
        EXPECT_NE(tag.second, "para");
        EXPECT_NE(tag.second, "mluc");
        if (tag.first == "rTRC" || tag.first == "gTRC" || tag.first == "bTRC") {
            EXPECT_EQ(tag.second, "curv");
        } else if (tag.first == "desc") {
            EXPECT_EQ(tag.second, "desc");
        }
    }
    const IccProfile opened = IccProfile::fromMem(v2, QString());
    EXPECT_EQ(opened.name, profile.name);
    EXPECT_TRUE(validIccProfile(opened));
}

// Colours through the v2 and the v4 profile: the same Lab values within a small
// fraction of a just-noticeable difference, and the same 16-bit samples back.
TEST_P(IccVersion2Test, SameColoursAsTheVersion4Profile)
{
    const IccProfile& profile = GetParam().profile();
    const QByteArray v2 = profile.fileData();
    cmsHPROFILE p4 = cmsOpenProfileFromMem(profile.data.constData(), cmsUInt32Number(profile.data.size()));
    cmsHPROFILE p2 = cmsOpenProfileFromMem(v2.constData(), cmsUInt32Number(v2.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    ASSERT_TRUE(p4 && p2 && lab);
    // Relative colorimetric: the matrix/TRC profiles have no perceptual tables, and
    // the v4 / v2 perceptual reference media differ in Little CMS.
    cmsHTRANSFORM to4 = cmsCreateTransform(p4, TYPE_RGB_16, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM to2 = cmsCreateTransform(p2, TYPE_RGB_16, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM from4to2 = cmsCreateTransform(
        p4, TYPE_RGB_16, p2, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
    ASSERT_TRUE(to4 && to2 && from4to2);

    double worstDeltaE = 0.0;
    int worstSample = 0;
    const int steps[] = { 0, 1, 64, 700, 3000, 9000, 20000, 32768, 45000, 60000, 65535 };
    for (int r : steps)
        for (int g : steps)
            for (int b : steps) {
                unsigned short rgb[3] = { (unsigned short)r, (unsigned short)g, (unsigned short)b };
                cmsCIELab a, c;
                cmsDoTransform(to4, rgb, &a, 1);
                cmsDoTransform(to2, rgb, &c, 1);
                worstDeltaE = std::max(worstDeltaE, cmsDeltaE(&a, &c));
                unsigned short back[3];
                cmsDoTransform(from4to2, rgb, back, 1);
                for (int k = 0; k < 3; ++k)
                    worstSample = std::max(worstSample, std::abs(int(back[k]) - int(rgb[k])));
            }
    // Measured: 0.03 (sRGB), 0 (Adobe RGB), 0.07 (ProPhoto, gamma 461/256 for 1.8);
    // a ProPhoto gamma cut to 460/256 gives 0.29.
    EXPECT_LT(worstDeltaE, 0.1);
    // 16 in 65535 is a sixteenth of an 8-bit step.
    EXPECT_LE(worstSample, 16);

    cmsDeleteTransform(to4);
    cmsDeleteTransform(to2);
    cmsDeleteTransform(from4to2);
    cmsCloseProfile(p4);
    cmsCloseProfile(p2);
    cmsCloseProfile(lab);
}

// Saved JPEG and TIFF files carry the v2 profile; exiftool used to report 4.4.0.
TEST_P(IccVersion2Test, SavedFilesCarryVersion2)
{
    const IccProfile& profile = GetParam().profile();
    ScratchFolder dir;
    for (const char* name : { "out.jpg", "out.tif" }) {
        SCOPED_TRACE(name);
        auto image = std::make_shared<Image24>(12, 8);
        fill<Px24>(*image, [](int x, int y) { return rgb<unsigned char>(20 * x, 30 * y, 90); });
        image->setIccProfile(profile);
        const QString target = dir.path(name);
        const bool jpeg = QString(name).endsWith(".jpg");
        ASSERT_TRUE(jpeg ? image->saveAsJpeg(target, 90, true, true, false, false)
                         : image->saveAsTiff(target, true, true, true, false, false, false))
            << image->errorText.toStdString();
        EXPECT_EQ(QString::fromUtf8(runExiftool({ "-s3", "-ProfileVersion", target })).trimmed(), QString("2.1.0"));
        EXPECT_EQ(readIccBytes(target), profile.fileData());
        EXPECT_EQ(readTag(target, "ProfileDescription"), profile.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Spaces, IccVersion2Test, ::testing::ValuesIn(kSpaces), spaceName);

// Other profiles are embedded as they are, whatever their version.
TEST(IccVersion2Test, OtherProfilesKeepTheirBytes)
{
    loadProfiles();
    EXPECT_TRUE(IccProfile().fileData().isNull());
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    ASSERT_TRUE(srgb);
    cmsUInt32Number size = 0;
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, nullptr, &size));
    QByteArray bytes(int(size), '\0');
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, bytes.data(), &size));
    cmsCloseProfile(srgb);
    const IccProfile other = IccProfile::fromMem(bytes, "other");
    EXPECT_EQ(other.fileData(), bytes);
    // A v2 profile read back from a saved file is embedded again unchanged.
    const IccProfile saved = IccProfile::fromMem(IccProfile::proPhoto().fileData(), QString());
    EXPECT_EQ(saved.fileData(), IccProfile::proPhoto().fileData());
}

} // namespace
