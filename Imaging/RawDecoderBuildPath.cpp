// Linked only into the build tree's tests, benchmarks and fuzzers: they find the RAW decoder
// where the build put it. An installed program never looks there.

#include "Imaging/RawDecoderProcess.h"

namespace {

struct BuildPath {
    BuildPath() { RawDecoderProcess::setFallbackPath(QStringLiteral(OMBRIX_RAW_DECODER_BUILD_PATH)); }
} const buildPath;

} // namespace
