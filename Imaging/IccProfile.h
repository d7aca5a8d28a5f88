#pragma once

// Colour profiles, Little CMS converters and the process-wide display state.
//
// IccProfile is a value type: a named ICC profile with its bytes. A profile whose
// data is a null byte array is the null profile. Row transforms convert rows of
// packed 16-bit R, G, B triples in place; they may be empty (no conversion).

#include <QByteArray>
#include <QDataStream>
#include <QMetaType>
#include <QString>

#include <functional>
#include <list>
#include <memory>

// In-place row transforms: (row of packed R, G, B triples, pixel count).
using IccRowTransform = std::function<void(unsigned short*, int)>;
using IccRowTransformF = std::function<void(float*, int)>;

// Which built-in a profile is; stored as a 32-bit int.
enum RawIccProfile : int {
    RawIccNone = 0,
    RawIccSRGB = 1,
    RawIccAdobeRGB = 2,
    RawIccProPhoto = 3,
};

class IccProfile {
public:
    QString name;
    QString path;
    RawIccProfile rawId = RawIccNone;
    QByteArray data;

    IccProfile() = default;
    explicit IccProfile(RawIccProfile id);
    explicit IccProfile(QString const& path);

    static IccProfile fromMem(QByteArray const& data, QString const& name);

    void read(QString const& path);
    bool isNull() const { return data.isNull(); }
    // The bytes a saved image embeds: for the built-in sRGB, Adobe RGB and ProPhoto
    // RGB profiles their ICC version-2 form, which more viewers and print services
    // read; any other profile's data unchanged.
    QByteArray fileData() const;

    std::function<void(unsigned short*, int)> converterTo(IccProfile const& target) const;
    std::function<void(unsigned short*, int)> converterToSrgb() const;

    static IccProfile& sRGB() { return sRGB_; }
    static IccProfile& adobeRGB() { return adobeRGB_; }
    static IccProfile& proPhoto() { return proPhoto_; }
    static std::list<IccProfile>& systemProfiles() { return systemProfiles_; }

    static void readSystemProfiles();
    static void readSystemProfiles(unsigned long long windowId, int x, int y);

    // Folder of the built-in profile files (with a trailing separator).
    static QString resourceFolder();

    static IccProfile sRGB_;
    static IccProfile adobeRGB_;
    static IccProfile proPhoto_;
    static IccProfile systemMonitorProfile_;
    static std::list<IccProfile> systemProfiles_;
};

Q_DECLARE_METATYPE(IccProfile)

QDataStream& operator<<(QDataStream& stream, IccProfile const& profile);
QDataStream& operator>>(QDataStream& stream, IccProfile& profile);

// Shared Little CMS transform between two profiles, applied to 16-bit RGB rows in place.
class IccConverter {
public:
    class Engine {
    public:
        Engine(IccProfile const& from, IccProfile const& to);
        Engine(Engine&& other) noexcept;
        Engine(Engine const&) = delete;
        Engine& operator=(Engine const&) = delete;
        Engine& operator=(Engine&&) = delete;
        ~Engine();

        void operator()(unsigned short* row, int count) const;

        // Little CMS transform handle (cmsHTRANSFORM); null when a profile does not open.
        void* transform = nullptr;
    };

    IccConverter(IccProfile const& from, IccProfile const& to);

    void operator()(unsigned short* row, int count) const;

    std::shared_ptr<Engine> engine;
};

std::function<void(unsigned short*, int)> iccConverter(IccProfile const& from, IccProfile const& to);

bool isRGB(QString const& path);
// Why a profile is not taken for a picture or a monitor, as a clause ("it maps white to
// black"): it does not open, is no RGB profile, maps white to (near) black, or cannot be
// inverted (its primaries span no colours, or colours do not come back). Null when sound.
QString iccProfileFault(IccProfile const& profile);
// iccProfileFault() is null.
bool validIccProfile(IccProfile const& profile);
float getIccSaturationFactor(IccProfile const& profile);

// Display state. Written and read only on the GUI thread (and the loops it waits for).
IccProfile systemMonitorProfile(unsigned long long windowId, int x, int y);
void setSystemMonitorProfile(unsigned long long windowId, int x, int y);
void setMonitorProfile(IccProfile const& profile);
void setIccImageTransform(IccProfile const& imageProfile);
// The 2^24-entry display table, indexed R << 16 | G << 8 | B; never null, valid for the process life.
unsigned int* iccImageLut();
void iccImageTransform(unsigned short* row, int count);
std::function<void(unsigned short*, int)> iccImageConverter();
void setRgbMonitorTransform(bool on);
void iccMonitorTransform(unsigned short* row, int count);
void nullIccMonitorTransform(unsigned short* row, int count);
std::function<void(unsigned short*, int)> iccMonitorConverter();
