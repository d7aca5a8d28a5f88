// libFuzzer target: OpenEXR files opened with Image::loadExrImage (OpenEXR library).

#include "ImageReaderFuzz.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = ImageReaderFuzz::writeInput(data, size, "input.exr");
    ImageReaderFuzz::checkResult(Image::loadExrImage(path), path);
    return 0;
}
