/*
 * Loads colour profiles, checks that they are usable and converts rows of 16-bit RGB pixels in
 * place through Little CMS. A profile is kept as its bytes and opened for as long as a transform
 * or a query needs it; only the monitor profile stays open. For display, setMonitorProfile comes
 * first, then setIccImageTransform builds the image transform and fills a table with one entry per
 * 8-bit colour. The display transforms and the table are shared by the whole program without a
 * lock, so a setter must not run while rows are being converted. Independent conversions go
 * through IccConverter, which owns its transform.
 */
#include "Imaging/IccProfile.h"

#include "Core/Parallel.h"
#include "Core/SmallFile.h"
#include "Imaging/DisplayProfile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <lcms2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

// Registers the compiled-in profiles of the static library (must be outside any namespace).
static void initIccResources()
{
    Q_INIT_RESOURCE(iccprofiles);
}

IccProfile IccProfile::sRGB_;
IccProfile IccProfile::adobeRGB_;
IccProfile IccProfile::proPhoto_;
IccProfile IccProfile::systemMonitorProfile_;
std::list<IccProfile> IccProfile::systemProfiles_;

namespace {

// Registration is a side effect of initialising this constant; its value is not used.
[[maybe_unused]] const int iccProfileMetaType = qRegisterMetaType<IccProfile>("IccProfile");

// Profile files above this size are not trusted.
constexpr qint64 maxProfileFileSize = 64 << 20;

// Without the one-pixel cache of Little CMS a transform keeps no changing state, so the workers of
// the table rebuild can share one.
constexpr cmsUInt32Number transformFlags = cmsFLAGS_NOCACHE;
// One entry for each 8-bit red, green and blue triple, 2^24 in all; at 4 bytes each the table
// spans 64 MiB of address space.
constexpr size_t lutEntries = size_t(1) << 24;
// Scratch samples per worker of a table rebuild; the first 3 * 65536 are used.
constexpr size_t lutSliceSamples = 262144;

// Owned here and closed when setMonitorProfile replaces it. Null until the first call, or when the
// given bytes do not open.
cmsHPROFILE monitorProfile = nullptr;
// The monitor profile's bytes, and those of the image and monitor profiles the display table was last filled for
// (empty while it holds no whole fill): showing another picture of the same profile on the same monitor keeps it.
QByteArray monitorProfileData;
QByteArray tableImageProfile;
QByteArray tableMonitorProfile;
cmsHTRANSFORM imageTransform = nullptr;
cmsHTRANSFORM rgbMonitorTransform = nullptr;

// The display table: anonymous zero pages, so an untouched table uses no memory.
struct ImageLut {
    ImageLut()
    {
        void* p = mmap(
            nullptr, lutEntries * sizeof(unsigned int), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, which is not null, so a null test would miss it.
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        data = static_cast<unsigned int*>(p);
    }
    ~ImageLut() { munmap(data, lutEntries * sizeof(unsigned int)); }
    // A copy would unmap the same pages a second time.
    ImageLut(ImageLut const&) = delete;
    ImageLut& operator=(ImageLut const&) = delete;

    unsigned int* data = nullptr;
};

// The table is mapped on the first call. If the mapping throws, the static stays uninitialised and
// the next call tries again.
ImageLut& imageLut()
{
    static ImageLut lut;
    return lut;
}

void errorReadingProfile()
{
    std::fputs("Error reading icc profile.\n", stderr);
    std::fflush(stderr);
}

// The caller owns the handle and must close it. Null stands for empty bytes as well as for bytes
// Little CMS rejects.
cmsHPROFILE openProfile(QByteArray const& data)
{
    if (data.isEmpty())
        return nullptr;
    return cmsOpenProfileFromMem(data.constData(), cmsUInt32Number(data.size()));
}

// Both sides use the same 16-bit RGB layout, which is what lets a row be converted onto itself.
// The result is null when a profile is not RGB. The transform does not need the two handles
// afterwards, so callers close them straight away.
cmsHTRANSFORM createTransform(cmsHPROFILE from, cmsHPROFILE to)
{
    return cmsCreateTransform(from, TYPE_RGB_16, to, TYPE_RGB_16, INTENT_PERCEPTUAL, transformFlags);
}

// The profile's description; null when it has none.
QString description(cmsHPROFILE profile)
{
    wchar_t buffer[256] = {};
    cmsUInt32Number n
        = cmsGetProfileInfo(profile, cmsInfoDescription, cmsNoLanguage, cmsNoCountry, buffer, sizeof(buffer));
    if (n == 0)
        return QString();
    // A description longer than the buffer is cut here, so the conversion below finds an end.
    buffer[255] = 0;
    static_assert(sizeof(wchar_t) == sizeof(char32_t), "wide characters are UCS-4");
    QString text = QString::fromUcs4(reinterpret_cast<const char32_t*>(buffer));
    // Null is kept for a profile without a description, so an empty description has to become an
    // empty, non-null string.
    if (text.isNull())
        text = QString(QLatin1String(""));
    return text;
}

// All bytes of a readable file of a trusted size; false when it cannot be read.
bool readFile(QString const& path, QByteArray& bytes)
{
    // A file on disk is judged before it is read: a FIFO would block the open, a device
    // never end. The built-in profiles are resources.
    if (!path.startsWith(QLatin1Char(':'))) {
        if (!SmallFile::read(path, maxProfileFileSize, bytes))
            return false;
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        // The limit is inclusive: a file of exactly 67108864 bytes is still read.
        if (file.size() > maxProfileFileSize)
            return false;
        bytes = file.readAll();
    }
    // An empty file still gives a (non-null) profile; only "no profile" is null.
    if (bytes.isNull())
        bytes = QByteArray("");
    return true;
}

} // namespace

IccProfile::IccProfile(RawIccProfile id)
    : name(id == RawIccSRGB        ? QStringLiteral("sRGB.icc")
            : id == RawIccAdobeRGB ? QStringLiteral("AdobeRGB.icc")
            : id == RawIccProPhoto ? QStringLiteral("ProPhoto.icc")
                                   : QString())
    , rawId(id)
{
    // The file name set above is a starting value: read() replaces it with the profile's own
    // description if there is one.
    read(resourceFolder() + name);
}

IccProfile::IccProfile(QString const& path)
{
    read(path);
}

QString IccProfile::resourceFolder()
{
    // The resources must be registered before a path below this folder can be opened. Doing it
    // here, once, covers every user of the folder whatever the order of start-up.
    static std::once_flag once;
    std::call_once(once, initIccResources);
    return QStringLiteral(":/iccprofiles/");
}

// A null name asks for the profile's own description, while an empty but non-null name is kept as
// given. The bytes are stored even when they do not open as a profile; iccProfileFault tells
// whether they are usable.
IccProfile IccProfile::fromMem(QByteArray const& data, QString const& name)
{
    IccProfile profile;
    profile.data = data;
    if (!name.isNull()) {
        profile.name = name;
    } else if (cmsHPROFILE handle = openProfile(data)) {
        profile.name = description(handle);
        cmsCloseProfile(handle);
    }
    return profile;
}

// The path and bytes change together once the file has been read, even if its content is no
// profile. A file that cannot be read leaves the path and name alone and takes the sRGB bytes
// instead.
void IccProfile::read(QString const& filePath)
{
    QByteArray bytes;
    if (readFile(filePath, bytes)) {
        data = bytes;
        path = filePath;
        if (cmsHPROFILE handle = openProfile(data)) {
            QString text = description(handle);
            cmsCloseProfile(handle);
            if (!text.isNull())
                name = text;
        }
        return;
    }
    // A missing file falls back silently; one that exists but cannot be read has its path printed.
    if (QFileInfo::exists(filePath)) {
        std::fprintf(stderr, "%s\n", filePath.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    data = sRGB_.data;
}

QByteArray IccProfile::fileData() const
{
    // Empty bytes must leave first: they would match sRGB_ below while that is not loaded, and
    // bring back a real profile for none.
    if (data.isEmpty())
        return data;
    // Built-in profiles are recognised by their bytes, not by rawId or name, so a copy that came
    // from a file or from memory matches too. If the replacement cannot be read or is empty, the
    // profile's own bytes are returned.
    const char* name = data == sRGB_.data ? "sRGB-v2.icc"
        : data == adobeRGB_.data          ? "AdobeRGB-v2.icc"
        : data == proPhoto_.data          ? "ProPhoto-v2.icc"
                                          : nullptr;
    QByteArray version2;
    if (name && readFile(resourceFolder() + QLatin1String(name), version2) && !version2.isEmpty())
        return version2;
    return data;
}

std::function<void(unsigned short*, int)> IccProfile::converterTo(IccProfile const& target) const
{
    return iccConverter(*this, target);
}

std::function<void(unsigned short*, int)> IccProfile::converterToSrgb() const
{
    return iccConverter(*this, IccProfile::sRGB());
}

void IccProfile::readSystemProfiles()
{
    // sRGB comes first because read() falls back to its bytes when one of the other two cannot be
    // read.
    sRGB_ = IccProfile(RawIccSRGB);
    adobeRGB_ = IccProfile(RawIccAdobeRGB);
    proPhoto_ = IccProfile(RawIccProPhoto);
}

void IccProfile::readSystemProfiles(unsigned long long windowId, int x, int y)
{
    // The built-in profiles go first, since the monitor lookup answers with sRGB when the display
    // has no profile.
    readSystemProfiles();
    systemMonitorProfile_ = systemMonitorProfile(windowId, x, y);
}

QDataStream& operator<<(QDataStream& stream, IccProfile const& profile)
{
    // The leading 1 is the format version. The reading operator takes the fields in this same
    // order, and the path is not stored.
    stream << qint32(1) << profile.name << qint32(profile.rawId) << profile.data;
    return stream;
}

QDataStream& operator>>(QDataStream& stream, IccProfile& profile)
{
    qint32 version = 0;
    QString name;
    qint32 rawId = 0;
    QByteArray data;
    stream >> version >> name >> rawId >> data;
    // The fields go through locals, so a truncated stream leaves the profile as it was instead of
    // half replaced.
    if (stream.status() == QDataStream::Ok) {
        profile.name = name;
        profile.rawId = RawIccProfile(rawId);
        profile.data = data;
    }
    return stream;
}

// If either profile does not open, or no transform can be made between them, transform stays null
// and the engine leaves rows unchanged.
IccConverter::Engine::Engine(IccProfile const& from, IccProfile const& to)
{
    cmsHPROFILE source = openProfile(from.data);
    cmsHPROFILE target = openProfile(to.data);
    if (source && target)
        transform = createTransform(source, target);
    if (source)
        cmsCloseProfile(source);
    if (target)
        cmsCloseProfile(target);
}

IccConverter::Engine::Engine(Engine&& other) noexcept
    : transform(other.transform)
{
    // The constructor of IccConverter moves a temporary engine into shared storage. Without this
    // reset the temporary's destructor would delete the transform still in use.
    other.transform = nullptr;
}

IccConverter::Engine::~Engine()
{
    if (transform)
        cmsDeleteTransform(transform);
}

// count is in pixels, so row must hold 3 * count samples.
void IccConverter::Engine::operator()(unsigned short* row, int count) const
{
    if (transform && count > 0)
        cmsDoTransform(transform, row, row, cmsUInt32Number(count));
}

// std::function copies its target, so the engine is shared: all copies use one transform, which is
// deleted with the last of them.
IccConverter::IccConverter(IccProfile const& from, IccProfile const& to)
    : engine(std::make_shared<Engine>(Engine(from, to)))
{
}

void IccConverter::operator()(unsigned short* row, int count) const
{
    (*engine)(row, count);
}

// The returned function can be called in any case, unlike that of iccImageConverter, which may be
// empty.
std::function<void(unsigned short*, int)> iccConverter(IccProfile const& from, IccProfile const& to)
{
    return IccConverter(from, to);
}

bool isRGB(QString const& path)
{
    QByteArray bytes;
    if (!readFile(path, bytes))
        return false;
    cmsHPROFILE handle = openProfile(bytes);
    if (!handle)
        return false;
    // This reads the colour space declared in the header; whether the colours are usable is left
    // to iccProfileFault.
    bool rgb = cmsGetColorSpace(handle) == cmsSigRgbData;
    cmsCloseProfile(handle);
    return rgb;
}

namespace {

// Why an opened RGB profile gives no usable colours; null when it does. White must come out
// lighter than near black, red, green and blue must span a volume of XYZ, and a profile that
// can also be converted into must give a few middle colours back.
QString colourFault(cmsHPROFILE profile)
{
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    if (!xyz)
        return QStringLiteral("it cannot be read");
    // Without optimisation Little CMS does not replace the profile's curves and tables by a
    // resampled one, so the checks below measure the profile itself.
    constexpr cmsUInt32Number flags = cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;
    cmsHTRANSFORM forward
        = cmsCreateTransform(profile, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, flags);
    cmsHTRANSFORM backward = nullptr;
    // A profile with no output direction cannot be converted into, so it is spared the round trip
    // instead of failing it.
    const bool invertible = cmsIsIntentSupported(profile, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_OUTPUT);
    if (forward && invertible)
        backward = cmsCreateTransform(xyz, TYPE_XYZ_DBL, profile, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, flags);
    cmsCloseProfile(xyz);

    QString fault;
    if (!forward) {
        fault = QStringLiteral("it gives no colours");
    } else {
        // Black, white, red, green, blue, then the middle colours of the round trip.
        const double rgb[][3] = { { 0, 0, 0 }, { 1, 1, 1 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 0.5, 0.5, 0.5 },
            { 0.8, 0.8, 0.8 }, { 0.7, 0.35, 0.3 }, { 0.3, 0.7, 0.35 }, { 0.35, 0.3, 0.7 } };
        constexpr int count = int(sizeof rgb / sizeof rgb[0]);
        cmsCIEXYZ out[count];
        cmsDoTransform(forward, rgb, out, count);
        cmsCIELab white;
        cmsXYZ2Lab(cmsD50_XYZ(), &white, &out[1]);
        // Each row is one primary with black subtracted, so a raised black point does not count as
        // colour.
        double m[3][3];
        for (int i = 0; i < 3; ++i) {
            m[i][0] = out[2 + i].X - out[0].X;
            m[i][1] = out[2 + i].Y - out[0].Y;
            m[i][2] = out[2 + i].Z - out[0].Z;
        }
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
            - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        const auto length = [](double const* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
        // The determinant is compared with the product of the edge lengths, which makes the test
        // independent of brightness. Three edges of 0.5 at right angles give 0.125 for both, a
        // ratio of 1; two equal primaries give a determinant of 0 and fail.
        const double volume = length(m[0]) * length(m[1]) * length(m[2]);
        // The comparisons are negated so that a NaN, for which every comparison is false, counts
        // as a fault.
        if (!(white.L >= 10.0)) {
            fault = QStringLiteral("it maps white to black");
        } else if (!(volume > 0.0) || !(std::fabs(det) >= 1e-3 * volume)) {
            fault = QStringLiteral("it cannot be inverted");
        } else if (invertible) {
            double back[count][3] = {};
            if (backward)
                cmsDoTransform(backward, out, back, count);
            // The round trip starts at index 5, the first middle colour. A component may move by
            // less than 0.05: 0.7 coming back as 0.66 passes, as 0.64 it fails.
            for (int i = 5; i < count && fault.isNull(); ++i)
                for (int c = 0; c < 3; ++c)
                    if (!backward || !(std::fabs(back[i][c] - rgb[i][c]) < 0.05))
                        fault = QStringLiteral("it cannot be inverted");
        }
    }
    if (forward)
        cmsDeleteTransform(forward);
    if (backward)
        cmsDeleteTransform(backward);
    return fault;
}

} // namespace

// The transform to sRGB is a probe: it is made from 16-bit RGB, so it fails for a profile of
// another colour space before colourFault measures colours. The returned text completes a sentence
// about the profile, and null means no fault.
QString iccProfileFault(IccProfile const& profile)
{
    cmsHPROFILE source = openProfile(profile.data);
    if (!source)
        return QStringLiteral("it cannot be read");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = nullptr;
    if (srgb)
        transform = createTransform(source, srgb);
    if (srgb)
        cmsCloseProfile(srgb);
    QString fault;
    if (!transform)
        fault = QStringLiteral("it is no RGB profile");
    else
        fault = colourFault(source);
    if (transform)
        cmsDeleteTransform(transform);
    cmsCloseProfile(source);
    return fault;
}

bool validIccProfile(IccProfile const& profile)
{
    return iccProfileFault(profile).isNull();
}

// Converts one weakly coloured pixel to sRGB and returns how much its saturation grew. A profile
// that gives no transform yields 1, which means no change.
float getIccSaturationFactor(IccProfile const& profile)
{
    cmsHPROFILE source = openProfile(profile.data);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = nullptr;
    if (source && srgb)
        transform = createTransform(source, srgb);
    if (source)
        cmsCloseProfile(source);
    if (srgb)
        cmsCloseProfile(srgb);
    if (!transform) {
        errorReadingProfile();
        return 1.0f;
    }
    // A colour of saturation (max - min) / max = 0.2.
    unsigned short pixel[3] = { 25600, 23040, 20480 };
    cmsDoTransform(transform, pixel, pixel, 1);
    cmsDeleteTransform(transform);
    unsigned short max = std::max(pixel[0], std::max(pixel[1], pixel[2]));
    unsigned short min = std::min(pixel[0], std::min(pixel[1], pixel[2]));
    // A result of 26000, 23000, 19500 has saturation 6500 / 26000 = 0.25, so the factor is 1.25. A
    // black result would divide by zero and counts as saturation 0.
    float s = max == 0 ? 0.0f : float(max - min) / float(max);
    return s / 0.2f;
}

// The position x, y selects the display. The null name makes fromMem take the description from the
// profile.
IccProfile systemMonitorProfile(unsigned long long windowId, int x, int y)
{
    Q_UNUSED(windowId);
    QByteArray bytes = displayIccProfile(x, y);
    if (bytes.isEmpty())
        return IccProfile::sRGB();
    return IccProfile::fromMem(bytes, QString());
}

// This just remembers the profile; conversions change once setMonitorProfile is given it.
void setSystemMonitorProfile(unsigned long long windowId, int x, int y)
{
    IccProfile::systemMonitorProfile_ = systemMonitorProfile(windowId, x, y);
}

// Transforms already built still aim at the previous monitor, so setIccImageTransform and
// setRgbMonitorTransform have to be called again afterwards.
void setMonitorProfile(IccProfile const& profile)
{
    if (monitorProfile)
        cmsCloseProfile(monitorProfile);
    monitorProfile = openProfile(profile.data);
    monitorProfileData = profile.data;
    // One that opens but gives no usable colours would turn the screen black or garbled.
    const QString fault = monitorProfile ? iccProfileFault(profile) : QString();
    if (!fault.isNull()) {
        qWarning().noquote() << "The monitor profile" << profile.name << "is not used:" << fault
                             << "- sRGB is used instead";
        cmsCloseProfile(monitorProfile);
        monitorProfile = openProfile(IccProfile::sRGB().data);
        // The recorded bytes must follow the swap to sRGB, because the display table is matched
        // against them.
        monitorProfileData = IccProfile::sRGB().data;
    }
}

void setIccImageTransform(IccProfile const& imageProfile)
{
    // An empty key marks a table without a whole fill, so it must not match an image profile that
    // is empty too.
    const bool tableFits = !tableImageProfile.isEmpty() && tableImageProfile == imageProfile.data
        && tableMonitorProfile == monitorProfileData;
    if (tableFits && imageTransform)
        return;
    if (imageTransform) {
        cmsDeleteTransform(imageTransform);
        imageTransform = nullptr;
    }
    if (cmsHPROFILE source = openProfile(imageProfile.data)) {
        if (monitorProfile)
            imageTransform = createTransform(source, monitorProfile);
        cmsCloseProfile(source);
    }
    if (!imageTransform) {
        errorReadingProfile();
        return;
    }
    if (tableFits) // a profile that failed in between left the table as it was
        return;

    // The key is cleared before the first entry changes and set again after the last, so an
    // exception in between cannot leave a partly filled table that passes as valid.
    tableImageProfile.clear();
    unsigned int* lut = iccImageLut();
    const unsigned n = hardwareThreads();
    std::vector<unsigned short> scratch(size_t(n) * lutSliceSamples);
    const std::function<void(unsigned short*, int)> transform = iccImageTransform;
    parallel_for_(
        0, 256, 1,
        [&](int r) {
            // Each worker has its own slice and each red value its own 65536 table entries, so the
            // tasks need no lock.
            unsigned short* slice = scratch.data() + size_t(workerIndex()) * lutSliceSamples;
            unsigned short* p = slice;
            // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535 and
            // 128 becomes 32896.
            const unsigned short red = (unsigned short)(r * 257);
            for (int g = 0; g < 256; ++g) {
                for (int b = 0; b < 256; ++b) {
                    p[0] = red;
                    p[1] = (unsigned short)(g * 257);
                    p[2] = (unsigned short)(b * 257);
                    p += 3;
                }
            }
            transform(slice, 65536);
            // The index is r * 65536 + g * 256 + b, so colour 1, 2, 3 is entry 66051. Entries are
            // opaque 0xAARRGGBB, and dividing by 257 undoes the spreading: 32896 gives 128 again.
            unsigned int* out = lut + size_t(r) * 65536;
            p = slice;
            for (int i = 0; i < 65536; ++i, p += 3)
                out[i] = 0xFF000000u | unsigned(p[0] / 257) << 16 | unsigned(p[1] / 257) << 8 | unsigned(p[2] / 257);
        },
        n);
    tableImageProfile = imageProfile.data;
    tableMonitorProfile = monitorProfileData;
}

// The address stays the same for the whole run; the entries are 0 until the first fill.
unsigned int* iccImageLut()
{
    return imageLut().data;
}

void iccImageTransform(unsigned short* row, int count)
{
    if (imageTransform && count > 0)
        cmsDoTransform(imageTransform, row, row, cmsUInt32Number(count));
}

// The returned function looks up the current transform at each call, so one handed out earlier
// follows later changes. Without a transform the result is empty, and calling it would throw, so
// callers must test it.
std::function<void(unsigned short*, int)> iccImageConverter()
{
    if (imageTransform)
        return iccImageTransform;
    return {};
}

// The old transform is dropped even when switching on, so a repeated call picks up a new monitor
// profile.
void setRgbMonitorTransform(bool on)
{
    if (rgbMonitorTransform) {
        cmsDeleteTransform(rgbMonitorTransform);
        rgbMonitorTransform = nullptr;
    }
    if (!on)
        return;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    if (srgb && monitorProfile)
        rgbMonitorTransform = createTransform(srgb, monitorProfile);
    if (srgb)
        cmsCloseProfile(srgb);
    if (!rgbMonitorTransform)
        errorReadingProfile();
}

void iccMonitorTransform(unsigned short* row, int count)
{
    if (rgbMonitorTransform && count > 0)
        cmsDoTransform(rgbMonitorTransform, row, row, cmsUInt32Number(count));
}

void nullIccMonitorTransform(unsigned short*, int)
{
}

// With no transform set, the caller gets a function that does nothing and can call it without a
// test.
std::function<void(unsigned short*, int)> iccMonitorConverter()
{
    if (rgbMonitorTransform)
        return iccMonitorTransform;
    return nullIccMonitorTransform;
}
