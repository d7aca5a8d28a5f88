// libFuzzer target: camera RAW files opened with Image::loadRawImage (LibRaw),
// with and without highlight recovery as the first input byte says, and their size as
// the decoder reports it to the series loader without decoding.

#include "ImageReaderFuzz.h"

#include "Imaging/IccProfile.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool highlight = (data[0] & 1) != 0;
    const QString path = ImageReaderFuzz::writeInput(data + 1, size - 1, "input.dng");
    int width = 0, height = 0;
    if (Image::declaredRawSize(path, width, height))
        FuzzSupport::check(width > 0 && height > 0, "declared size not positive");
    ImageReaderFuzz::checkResult(Image::loadRawImage(path, highlight, IccProfile::sRGB()), path);
    return 0;
}
