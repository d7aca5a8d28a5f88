// libFuzzer target: Radiance RGBE files opened with Image::loadHdrImage.

#include "ImageReaderFuzz.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Runs before any input, so each load sees the 512 MB machine memory.
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = ImageReaderFuzz::writeInput(data, size, "input.hdr");
    // Refused input passes too, if the image is empty and carries an error text.
    ImageReaderFuzz::checkResult(Image::loadHdrImage(path), path);
    return 0;
}
