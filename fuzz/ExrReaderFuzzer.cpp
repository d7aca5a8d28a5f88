// libFuzzer target: OpenEXR files opened with Image::loadExrImage (OpenEXR library), and
// their size as the headers declare it to the series loader: a picture that opens has the
// size its headers declared.

#include "ImageReaderFuzz.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = ImageReaderFuzz::writeInput(data, size, "input.exr");
    int width = 0, height = 0;
    const bool declared = Image::declaredExrSize(path, width, height);
    FuzzSupport::check(!declared || (width > 0 && height > 0), "declared size not positive");
    const std::shared_ptr<Image> image = Image::loadExrImage(path);
    ImageReaderFuzz::checkResult(image, path);
    if (image->width() != 0)
        FuzzSupport::check(declared && width == image->width() && height == image->height(),
            "opened picture not of its declared size");
    return 0;
}
