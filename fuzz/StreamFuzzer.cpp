// libFuzzer target: HDR image streams read from memory (HDRImage::fromArray).
//
// Every input must give an image: either the empty image with an error text, or an
// image that writes back and reads again with the same size, settings and masks.

#include "FuzzSupport.h"

#include "Core/Buffer2D.h"
#include "HDR-Engine/HDRImage.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Images up to this many tiles are written back and read again.
constexpr int kRoundTripTiles = 64;

bool sameMasks(HDRImage const& a, HDRImage const& b)
{
    auto const& pa = static_cast<Buffer2D<PointHDR> const&>(a);
    auto const& pb = static_cast<Buffer2D<PointHDR> const&>(b);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (std::memcmp(elementOf(pa, x, y).masks, elementOf(pb, x, y).masks, 12) != 0)
                return false;
        }
    }
    return true;
}

void checkRoundTrip(HDRImage const& image)
{
    QByteArray again;
    FuzzSupport::check(image.writeToArray(again), "an image read cannot be written");
    std::shared_ptr<HDRImage> back = HDRImage::fromArray(again);
    FuzzSupport::check(back && back->errorText.isEmpty(), "a written image cannot be read");
    FuzzSupport::check(back->width() == image.width() && back->height() == image.height(), "size changed");
    FuzzSupport::check(back->formatVersion == 2, "written format version");
    FuzzSupport::check(back->colorBoost == image.colorBoost && back->shadowLift == image.shadowLift
            && back->panoramaMode == image.panoramaMode,
        "settings changed");
    FuzzSupport::check(back->maskInit == image.maskInit, "mask flags changed");
    FuzzSupport::check(back->iccProfile.data == image.iccProfile.data && back->exifData == image.exifData,
        "profile or metadata changed");
    FuzzSupport::check(sameMasks(image, *back), "masks changed");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray array(reinterpret_cast<const char*>(data), int(size));
    std::shared_ptr<HDRImage> image = HDRImage::fromArray(array);
    FuzzSupport::check(image != nullptr, "null image");
    if (!image->errorText.isEmpty()) {
        FuzzSupport::check(image->width() == 0 && image->height() == 0, "failed read kept pixels");
        return 0;
    }
    FuzzSupport::check(image->width() >= 0 && image->height() >= 0, "negative size");
    FuzzSupport::check((image->width() == 0) == (image->height() == 0), "one-sided empty size");
    const long long tiles = (image->width() + 31LL) / 32 * ((image->height() + 31LL) / 32);
    if (tiles <= kRoundTripTiles)
        checkRoundTrip(*image);
    return 0;
}
