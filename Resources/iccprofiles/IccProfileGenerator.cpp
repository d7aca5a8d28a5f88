// Build-time generator of the built-in working-space profiles.
// Usage: ombrix_iccgen <output folder>
// Writes sRGB.icc, AdobeRGB.icc and ProPhoto.icc (ICC v4 matrix/TRC profiles), and
// their ICC v2.1 forms sRGB-v2.icc, AdobeRGB-v2.icc and ProPhoto-v2.icc that saved
// images embed, with a fixed creation date, so that every build yields the same bytes.
// In v2 the parametric curves become 'curv' tags: a plain gamma for Adobe RGB and
// ProPhoto RGB, a table of 4096 entries for the sRGB curve.

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct ProfileSpec {
    const char* fileName;
    const char* description;
    cmsCIExyY white;
    cmsCIExyYTRIPLE primaries;
    int curveType; // Little CMS parametric curve type
    double curveParams[5];
};

const cmsCIExyY d65 = { 0.3127, 0.3290, 1.0 };
const cmsCIExyY d50 = { 0.3457, 0.3585, 1.0 };

const ProfileSpec specs[] = {
    // IEC 61966-2-1: Y = ((X + 0.055) / 1.055)^2.4 above 0.04045, X / 12.92 below.
    { "sRGB.icc", "sRGB (Ombrix built-in)", d65, { { 0.64, 0.33, 1.0 }, { 0.30, 0.60, 1.0 }, { 0.15, 0.06, 1.0 } }, 4,
        { 2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045 } },
    // Adobe RGB (1998) compatible: gamma 563/256, D65.
    { "AdobeRGB.icc", "Adobe RGB compatible (Ombrix built-in)", d65,
        { { 0.64, 0.33, 1.0 }, { 0.21, 0.71, 1.0 }, { 0.15, 0.06, 1.0 } }, 1, { 563.0 / 256.0, 0, 0, 0, 0 } },
    // ROMM RGB: gamma 1.8, D50.
    { "ProPhoto.icc", "ProPhoto RGB (Ombrix built-in)", d50,
        { { 0.7347, 0.2653, 1.0 }, { 0.1596, 0.8404, 1.0 }, { 0.0366, 0.0001, 1.0 } }, 1, { 1.8, 0, 0, 0, 0 } },
};

bool setText(cmsHPROFILE profile, cmsTagSignature tag, const char* text)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    if (!mlu)
        return false;
    bool ok = cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(profile, tag, mlu);
    cmsMLUfree(mlu);
    return ok;
}

bool saveToMem(cmsHPROFILE profile, std::vector<unsigned char>& bytes)
{
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size < 128)
        return false;
    bytes.assign(size, 0);
    return cmsSaveProfileToMem(profile, bytes.data(), &size) && size == bytes.size();
}

// Header bytes 24..35: creation date and time as six big-endian 16-bit numbers.
void setFixedDate(std::vector<unsigned char>& bytes)
{
    const unsigned short date[6] = { 2024, 1, 1, 0, 0, 0 };
    for (int i = 0; i < 6; ++i) {
        bytes[24 + 2 * i] = (unsigned char)(date[i] >> 8);
        bytes[25 + 2 * i] = (unsigned char)(date[i] & 0xFF);
    }
}

bool build(const ProfileSpec& spec, bool version2, std::vector<unsigned char>& bytes)
{
    // A v2 gamma is stored in steps of 1/256 and Little CMS cuts the rest off:
    // round it instead (ProPhoto 1.8 becomes 461/256 rather than 460/256).
    double params[5];
    std::copy(spec.curveParams, spec.curveParams + 5, params);
    if (version2 && spec.curveType == 1)
        params[0] = std::round(params[0] * 256.0) / 256.0;
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, spec.curveType, params);
    if (!curve)
        return false;
    cmsToneCurve* curves[3] = { curve, curve, curve };
    cmsHPROFILE profile = cmsCreateRGBProfile(&spec.white, &spec.primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile)
        return false;
    cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
    if (version2)
        cmsSetProfileVersion(profile, 2.1);
    bool ok = setText(profile, cmsSigProfileDescriptionTag, spec.description)
        && setText(profile, cmsSigCopyrightTag, "No copyright, use freely") && saveToMem(profile, bytes);
    cmsCloseProfile(profile);
    if (!ok)
        return false;

    // Replace the current time by the fixed date, then add the profile ID over the final
    // header; v2 has no profile ID, its bytes stay zero.
    setFixedDate(bytes);
    if (version2)
        return true;
    profile = cmsOpenProfileFromMem(bytes.data(), (cmsUInt32Number)bytes.size());
    if (!profile)
        return false;
    ok = cmsMD5computeID(profile) && saveToMem(profile, bytes);
    cmsCloseProfile(profile);
    return ok;
}

// Builds one profile and writes it into folder; false with a message on failure.
bool writeProfile(const std::string& folder, const ProfileSpec& spec, bool version2)
{
    std::string name = spec.fileName;
    if (version2)
        name.insert(name.size() - 4, "-v2");
    std::vector<unsigned char> bytes;
    if (!build(spec, version2, bytes)) {
        std::fprintf(stderr, "cannot build %s\n", name.c_str());
        return false;
    }
    const std::string path = folder + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f)
        ok = (std::fclose(f) == 0) && ok;
    if (!ok)
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    for (const ProfileSpec& spec : specs)
        if (!writeProfile(argv[1], spec, false) || !writeProfile(argv[1], spec, true))
            return 1;
    return 0;
}
