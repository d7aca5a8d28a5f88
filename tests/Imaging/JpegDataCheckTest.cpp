// JPEG files whose markers are all there but whose coded data is short: libjpeg fills the
// rest (grey, noise, blurred) and warns; the reader refuses them and opens real pictures,
// harmless warnings included.
#include "Imaging/support/JpegFiles.h"
#include "Imaging/support/MachineMemory.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/MemoryCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

const QImage& photo()
{
    static const QImage picture = detailedPicture(400, 300);
    return picture;
}

QByteArray arithmetic(bool progressive)
{
    JpegCoding coding;
    coding.arithmetic = true;
    coding.progressive = progressive;
    return libjpegFile(photo(), coding);
}

// The photo with its lowest 64 rows black: the arithmetic coder spends next to nothing on
// them, so its decoder meets the end of the scan rows before the last.
QByteArray arithmeticWithABlackFoot(bool progressive)
{
    QImage picture = photo();
    for (int y = picture.height() - 64; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(0, 0, 0));
    JpegCoding coding;
    coding.arithmetic = true;
    coding.progressive = progressive;
    return libjpegFile(picture, coding);
}

QByteArray cutInItsLastScan(const QByteArray& file)
{
    const int last = file.lastIndexOf("\xFF\xDA");
    return file.left((last + file.size()) / 2) + QByteArray("\xFF\xD9", 2);
}

QByteArray scanPerComponent()
{
    JpegCoding coding;
    coding.scanPerComponent = true;
    return libjpegFile(photo(), coding);
}

// A 16 x 16 arithmetic-coded picture whose frame says width x height, with scans of
// scanBytes each (0: as written).
QByteArray arithmeticFramed(int width, int height, bool progressive, bool grey, int scanBytes)
{
    JpegCoding coding;
    coding.arithmetic = true;
    coding.progressive = progressive;
    coding.grey = grey;
    coding.jfif = false;
    coding.quality = 10;
    QByteArray file = jpegFramed(libjpegFile(detailedPicture(16, 16), coding), width, height);
    if (scanBytes > 0) {
        const int scan = jpegMarker(file, 0xDA);
        const int data = scan + 2 + (uchar(file[scan + 2]) << 8 | uchar(file[scan + 3]));
        file = file.left(data + scanBytes) + QByteArray("\xFF\xD9", 2);
    }
    return file;
}

// Progressive scripts: the components' scans as an encoder may send them.
// Spectral selection only: the DC of every component, then each component's AC band.
std::vector<jpeg_scan_info> spectralSelection()
{
    return { jpegScanInfo({ 0, 1, 2 }, 0, 0, 0, 0), jpegScanInfo({ 0 }, 1, 63, 0, 0), jpegScanInfo({ 1 }, 1, 63, 0, 0),
        jpegScanInfo({ 2 }, 1, 63, 0, 0) };
}

// Spectral selection and successive approximation, bands and bits unlike libjpeg's own.
std::vector<jpeg_scan_info> customScript()
{
    return { jpegScanInfo({ 0, 1, 2 }, 0, 0, 0, 1), jpegScanInfo({ 0 }, 1, 9, 0, 2), jpegScanInfo({ 0 }, 10, 63, 0, 2),
        jpegScanInfo({ 1 }, 1, 63, 0, 1), jpegScanInfo({ 2 }, 1, 63, 0, 1), jpegScanInfo({ 0 }, 1, 63, 2, 1),
        jpegScanInfo({ 0, 1, 2 }, 0, 0, 1, 0), jpegScanInfo({ 0 }, 1, 63, 1, 0), jpegScanInfo({ 1 }, 1, 63, 1, 0),
        jpegScanInfo({ 2 }, 1, 63, 1, 0) };
}

// Every coefficient of every component in a scan of its own: 190 scans.
std::vector<jpeg_scan_info> scanPerCoefficient()
{
    std::vector<jpeg_scan_info> script { jpegScanInfo({ 0, 1, 2 }, 0, 0, 0, 0) };
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < DCTSIZE2; ++k)
            script.push_back(jpegScanInfo({ c }, k, k, 0, 0));
    return script;
}

// A grey picture's every coefficient in a scan of its own, sent bit by bit from bit 10:
// 704 scans, each over the whole picture, where a few do.
std::vector<jpeg_scan_info> everyBitOfEveryCoefficient()
{
    std::vector<jpeg_scan_info> script;
    for (int k = 0; k < DCTSIZE2; ++k) {
        script.push_back(jpegScanInfo({ 0 }, k, k, 0, 10));
        for (int bit = 10; bit > 0; --bit)
            script.push_back(jpegScanInfo({ 0 }, k, k, bit, bit - 1));
    }
    return script;
}

QByteArray scripted(
    const QImage& picture, std::vector<jpeg_scan_info> const& script, bool arithmetic, bool grey = false)
{
    JpegCoding coding;
    coding.script = script;
    coding.arithmetic = arithmetic;
    coding.grey = grey;
    return libjpegFile(picture, coding);
}

// A segment inserted after the start-of-image marker.
QByteArray withSegment(const QByteArray& file, uchar marker, const QByteArray& payload)
{
    const int length = payload.size() + 2;
    return QByteArray(file).insert(
        2, QByteArray("\xFF", 1) + char(marker) + char(length >> 8) + char(length & 0xFF) + payload);
}

struct DataCase {
    const char* name;
    std::function<QByteArray()> bytes;
    bool loads; // else refused with Qt's text for unreadable data
};

void PrintTo(const DataCase& c, std::ostream* os)
{
    *os << c.name;
}

// Before the check, every refused case below opened as a whole picture.
const DataCase kCases[] = {
    { "baseline_photo", [] { return qtJpeg(photo()); }, true },
    { "baseline_photo_cut_in_half_end_marker_put_back", [] { return jpegCutInItsData(qtJpeg(photo())); }, false },
    { "progressive_photo", [] { return qtJpeg(photo(), true); }, true },
    { "progressive_photo_without_its_last_scans", [] { return jpegWithScans(qtJpeg(photo(), true), 4); }, false },
    { "progressive_photo_cut_in_its_last_scan", [] { return cutInItsLastScan(qtJpeg(photo(), true)); }, false },
    { "arithmetic_photo", [] { return arithmetic(false); }, true },
    { "arithmetic_photo_cut_in_half_end_marker_put_back", [] { return jpegCutInItsData(arithmetic(false)); }, false },
    { "arithmetic_progressive_photo", [] { return arithmetic(true); }, true },
    { "arithmetic_progressive_photo_without_its_last_scans", [] { return jpegWithScans(arithmetic(true), 4); }, false },
    { "arithmetic_progressive_photo_cut_in_its_last_scan", [] { return cutInItsLastScan(arithmetic(true)); }, false },
    { "arithmetic_photo_with_a_black_foot", [] { return arithmeticWithABlackFoot(false); }, true },
    { "arithmetic_progressive_photo_with_a_black_foot", [] { return arithmeticWithABlackFoot(true); }, true },
    { "arithmetic_frame_4000_by_3000_of_an_8_byte_scan", [] { return arithmeticFramed(4000, 3000, false, false, 8); },
        false },
    { "scan_per_component_photo", [] { return scanPerComponent(); }, true },
    { "scan_per_component_photo_without_its_last_scan", [] { return jpegWithScans(scanPerComponent(), 2); }, false },
    // Progressive scripts encoders write.
    { "progressive_spectral_selection", [] { return scripted(photo(), spectralSelection(), false); }, true },
    { "arithmetic_progressive_spectral_selection", [] { return scripted(photo(), spectralSelection(), true); }, true },
    { "progressive_custom_script", [] { return scripted(photo(), customScript(), false); }, true },
    { "arithmetic_progressive_custom_script", [] { return scripted(photo(), customScript(), true); }, true },
    { "progressive_scan_per_coefficient", [] { return scripted(photo(), scanPerCoefficient(), false); }, true },
    { "arithmetic_progressive_scan_per_coefficient", [] { return scripted(photo(), scanPerCoefficient(), true); },
        true },
    // Scans no encoder writes, each a valid scan: before the check saw the script, every one
    // but the refinement sent again opened as a whole picture after decoding every scan.
    { "progressive_dc_first_pass_sent_again",
        [] { return jpegWithScanRepeated(scripted(photo(), spectralSelection(), false), 0, 3); }, false },
    { "progressive_ac_first_pass_sent_again",
        [] { return jpegWithScanRepeated(scripted(photo(), spectralSelection(), false), 2, 3); }, false },
    { "arithmetic_progressive_dc_first_pass_sent_again",
        [] { return jpegWithScanRepeated(scripted(photo(), spectralSelection(), true), 0, 3); }, false },
    { "arithmetic_progressive_ac_first_pass_sent_again",
        [] { return jpegWithScanRepeated(scripted(photo(), spectralSelection(), true), 3, 3); }, false },
    { "arithmetic_progressive_ac_band_partly_sent_again",
        [] {
            // The first component's coefficients 3 to 63 in one band, after 1 to 5.
            const QByteArray file = scripted(photo(),
                { jpegScanInfo({ 0, 1, 2 }, 0, 0, 0, 0), jpegScanInfo({ 0 }, 1, 5, 0, 0),
                    jpegScanInfo({ 0 }, 6, 63, 0, 0), jpegScanInfo({ 1 }, 1, 63, 0, 0),
                    jpegScanInfo({ 2 }, 1, 63, 0, 0) },
                true);
            const QByteArray other = scripted(photo(),
                { jpegScanInfo({ 0, 1, 2 }, 0, 0, 0, 0), jpegScanInfo({ 0 }, 3, 63, 0, 0),
                    jpegScanInfo({ 0 }, 1, 2, 0, 0), jpegScanInfo({ 1 }, 1, 63, 0, 0),
                    jpegScanInfo({ 2 }, 1, 63, 0, 0) },
                true);
            const int end = jpegMarker(file, 0xDA, 1) + jpegScan(file, 1).size();
            return file.left(end) + jpegScan(other, 1) + file.mid(end);
        },
        false },
    { "progressive_refinement_sent_again",
        [] { return jpegWithScanRepeated(scripted(photo(), customScript(), false), 5, 1); }, false },
    { "progressive_every_bit_of_every_coefficient",
        [] { return scripted(photo(), everyBitOfEveryCoefficient(), false, true); }, false },
    { "scan_per_component_photo_with_a_scan_sent_again", [] { return jpegWithScanRepeated(scanPerComponent(), 1, 1); },
        false },
    { "arithmetic_scan_per_component_photo_with_a_scan_sent_again",
        [] {
            JpegCoding coding;
            coding.scanPerComponent = true;
            coding.arithmetic = true;
            return jpegWithScanRepeated(libjpegFile(photo(), coding), 0, 1);
        },
        false },
    // Warnings libjpeg gives for pictures that are whole.
    { "bytes_before_a_marker",
        [] {
            QByteArray f = qtJpeg(photo());
            return f.insert(f.size() - 2, QByteArray("\x00\x00\x00\x00", 4));
        },
        true },
    { "damaged_exif",
        [] { return withSegment(qtJpeg(photo()), 0xE1, QByteArray("Exif\0\0MM\0*\xFF\xFF\xFF\xFF", 14)); }, true },
    { "unknown_adobe_transform",
        [] { return withSegment(qtJpeg(photo()), 0xEE, QByteArray("Adobe\0\x64\0\0\0\0\x07", 12)); }, true },
    { "damaged_icc_segment",
        [] { return withSegment(qtJpeg(photo()), 0xE2, QByteArray("ICC_PROFILE\0\x05\x02garbage", 21)); }, true },
};

class JpegDataCheckTest : public ::testing::TestWithParam<DataCase> { };

TEST_P(JpegDataCheckTest, ShortDataIsRefused)
{
    const DataCase& c = GetParam();
    ScratchFolder dir;
    const QString path = dir.path("a.jpg");
    ASSERT_TRUE(writeBytes(path, c.bytes()));
    const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->fileName, path);
    if (c.loads) {
        EXPECT_EQ(image->width(), 400) << image->errorText.toStdString();
        EXPECT_EQ(image->height(), 300);
        EXPECT_TRUE(image->errorText.isEmpty());
    } else {
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->errorText, QString("Unable to read image data"));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, JpegDataCheckTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<DataCase>& info) { return std::string(info.param.name); });

// A flat picture whose scans cost a few bytes, one of them sent thousands of times: each
// copy is decoded over the whole picture, so without the check of the script the file took
// seconds to refuse or open; it is refused at the first copy.
struct RepeatCase {
    const char* name;
    bool arithmetic;
    int scan;
};

void PrintTo(const RepeatCase& c, std::ostream* os)
{
    *os << c.name;
}

const RepeatCase kRepeats[] = {
    { "ac_scan", false, 1 },
    { "arithmetic_ac_scan", true, 1 },
    { "arithmetic_dc_scan", true, 0 },
};

class RepeatedScanTest : public ::testing::TestWithParam<RepeatCase> { };

TEST_P(RepeatedScanTest, IsRefused)
{
    const RepeatCase& c = GetParam();
    QImage flat(2000, 1500, QImage::Format_RGB32);
    flat.fill(qRgb(90, 140, 200));
    const QByteArray file = jpegWithScanRepeated(scripted(flat, spectralSelection(), c.arithmetic), c.scan, 3000);
    ASSERT_LT(file.size(), 200000);
    ScratchFolder dir;
    const QString path = dir.path("repeated.jpg");
    ASSERT_TRUE(writeBytes(path, file));
    const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
    EXPECT_EQ(image->width(), 0);
    EXPECT_EQ(image->errorText, QString("Unable to read image data"));
}

INSTANTIATE_TEST_SUITE_P(Files, RepeatedScanTest, ::testing::ValuesIn(kRepeats),
    [](const ::testing::TestParamInfo<RepeatCase>& info) { return std::string(info.param.name); });

// A progressive arithmetic file of some hundred bytes declaring 20000 x 20000, on a machine
// large enough for that picture: refused in its first row of blocks, not decoded.
TEST(JpegDataCheckTest, HugeArithmeticFrameOfAFewBytesIsRefused)
{
    ScratchFolder dir;
    const QString path = dir.path("huge.jpg");
    const QByteArray file = arithmeticFramed(20000, 20000, true, true, 0);
    ASSERT_LT(file.size(), 400);
    ASSERT_TRUE(writeBytes(path, file));
    const std::shared_ptr<Image> image = [&path] {
        const TestSupport::MachineMemory machine(qint64(1) << 42);
        return Image::create(path, false, IccProfile());
    }();
    EXPECT_EQ(image->width(), 0);
    EXPECT_EQ(image->errorText, QString("Unable to read image data"));
}

} // namespace
