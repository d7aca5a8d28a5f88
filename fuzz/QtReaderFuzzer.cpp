// libFuzzer target: the formats that Qt and its plugins read (JPEG, TIFF, PNG and
// the rest), opened with Image::loadOtherImage. The file has no suffix, so the
// format is found from the content.

#include "ImageReaderFuzz.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = ImageReaderFuzz::writeInput(data, size, "input");
    ImageReaderFuzz::checkResult(Image::loadOtherImage(path), path);
    return 0;
}
