#pragma once

// HDRLoader: the Radiance RGBE decoder ("#?RADIANCE" files, top-to-bottom
// "-Y h +X w" orientation, plain or run-length scanlines).

// Filled by HDRLoader::load. The caller sets cols to null before the call and
// releases it with delete[] afterwards, whether the load succeeded or not.
struct HDRLoaderResult {
    int width = 0;
    int height = 0;
    float* cols = nullptr; // width x height x 3 floats (R, G, B), scanlines top to bottom
    bool complete = true; // false when the pixel data ends or breaks before the picture does
};

class HDRLoader {
public:
    // Decodes fileName (local 8-bit encoding). False when the file cannot be opened,
    // its magic, header or resolution line is wrong, or the size is zero, negative,
    // cannot be allocated or, above 65536 pixels, exceeds 64 pixels per byte of
    // pixel data. A file whose pixel data is too short for its scanlines (each takes
    // at least 4 bytes, 8 when wider than one pixel), or ends or is damaged inside a
    // scanline, fails too, with complete false.
    static bool load(char const* fileName, HDRLoaderResult& result);
    // The size in the resolution line, reading only the header; false when load would
    // refuse the header.
    static bool readSize(char const* fileName, int& width, int& height);
};

// value / 256 * 2^exponent, the conversion of one RGBE mantissa.
float convertComponent(int exponent, int value);
