/*
 * Feeds the merge and both modes of the alignment with four kinds of series they cannot process
 * and checks how they refuse. Each pairing of an entry with a refusal builds a new series, expects
 * a std::runtime_error carrying the translated text, and then checks that the series still holds
 * the same images. Each builder spoils a single property, so that the text tells which check
 * answered.
 */
#include "HDR-Engine/Alignment.h"
#include "HDR-Engine/GhostMerge.h"
#include "HDR-Engine/PixelRecord.h"

#include "common/BracketedSeries.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <stdexcept>

namespace {

using namespace Bracket;
using RGB24px = ColorRGB<unsigned char, false>;
using RGB32px = ColorRGB<unsigned char, true>;
using RGB48px = ColorRGB<unsigned short, false>;
using Series = std::vector<std::shared_ptr<Image>>;

Radiance grey(float x, float y)
{
    const float v = 0.1f + 0.3f * (x + y) / 80.0f;
    return Radiance { v, v, v };
}

Series mixedFormats()
{
    return { expose<RGB24px>(40, 40, 1.0f, grey), expose<RGB48px>(40, 40, 0.5f, grey),
        expose<RGB48px>(40, 40, 0.25f, grey) };
}

Series paddedFormat()
{
    auto a = std::make_shared<ImageRGB<RGB32px>>(40, 40);
    auto b = std::make_shared<ImageRGB<RGB32px>>(40, 40);
    auto c = std::make_shared<ImageRGB<RGB32px>>(40, 40);
    return { a, b, c };
}

Series differentSizes()
{
    // Only the last image is one row short, so comparing just the first two would not reveal it.
    return { expose<RGB48px>(40, 40, 1.0f, grey), expose<RGB48px>(40, 40, 0.5f, grey),
        expose<RGB48px>(40, 39, 0.25f, grey) };
}

// Sides beyond what the per-pixel records address; only the reported size is large.
Series tooLarge()
{
    Series s;
    for (float gain : { 1.0f, 0.5f, 0.25f }) {
        auto image = expose<RGB48px>(32, 32, gain, grey);
        // One past the limit, and the same for all three images, so that a difference in size is
        // not what gets reported.
        image->cropSize(PixelRecord::maxSide + 1, 1);
        s.push_back(image);
    }
    return s;
}

struct Refusal {
    const char* name;
    Series (*series)();
    const char* text;
};

const Refusal refusals[] = {
    { "mixed", mixedFormats, "The images of the series have different pixel formats." },
    { "padded", paddedFormat, "The pixel format of the images is not supported." },
    { "sizes", differentSizes, "The images of the series have different sizes." },
    { "large", tooLarge, "The images are too large." },
};

struct Entry {
    const char* name;
    void (*run)(Series&);
};

const std::function<bool()> always = [] { return true; };

const Entry entries[] = {
    { "merge", [](Series& s) { mergeDown3(s, false, always, nullptr); } },
    { "align", [](Series& s) { alignImages(s, false, always, nullptr); } },
    { "align raw", [](Series& s) { alignImages(s, true, always, nullptr); } },
};

TEST(SeriesRefusal, UnusableSeriesFailWithATranslatedTextAndStayAsTheyWere)
{
    for (const Entry& entry : entries)
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(std::string(entry.name) + " " + r.name);
            Series s = r.series();
            // Copies the pointers, not the images: the comparison at the end covers which images
            // the series holds and in what order, not their pixels.
            const Series before = s;
            try {
                entry.run(s);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                // Without an installed translation, translate returns the source text itself, so
                // the check holds in either case.
                EXPECT_EQ(QString::fromUtf8(e.what()), QCoreApplication::translate("HDRImage", r.text));
            } catch (...) {
                ADD_FAILURE() << "another exception";
            }
            EXPECT_EQ(s, before);
        }
}

} // namespace
