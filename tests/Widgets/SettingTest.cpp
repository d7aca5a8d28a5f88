// Typed keys of the settings store: what they read when the key is absent, what they make of
// values an INI file hands back as text, and the keys and defaults of the toolkit's own
// settings, which stored files of earlier runs rely on.
#include "Widgets/Setting.h"
#include "Widgets/ProgramSettings.h"
#include "Widgets/Settings.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

int defaultCalls = 0;

QString countedDefault()
{
    ++defaultCalls;
    return QString("computed %1").arg(defaultCalls);
}

} // namespace

TEST(Setting, AbsentKeyGivesTheDefaultAndAStoredOneItsValue)
{
    Setting<int> const number { "SettingTest/number", 5 };
    Setting<bool> const flag { "SettingTest/flag", true };
    Setting<QString> const text { "SettingTest/text", "fallback" };
    Setting<QStringList> const list { "SettingTest/list", QStringList { "a" } };
    Setting<QByteArray> const bytes { "SettingTest/bytes", QByteArray() };

    EXPECT_FALSE(number.isStored());
    EXPECT_EQ(number.value(), 5);
    EXPECT_TRUE(flag.value());
    EXPECT_EQ(text.value(), "fallback");
    EXPECT_EQ(list.value(), QStringList { "a" });
    EXPECT_TRUE(bytes.value().isNull());

    number.setValue(-3);
    flag.setValue(false);
    text.setValue("stored");
    list.setValue({ "x", "y" });
    bytes.setValue(QByteArray("\x01\x02", 2));
    EXPECT_TRUE(number.isStored());
    EXPECT_EQ(number.value(), -3);
    EXPECT_FALSE(flag.value());
    EXPECT_EQ(text.value(), "stored");
    EXPECT_EQ(list.value(), (QStringList { "x", "y" }));
    EXPECT_EQ(bytes.value(), QByteArray("\x01\x02", 2));
    // Written under the key as spelt, readable through the untyped store.
    EXPECT_EQ(Settings::value("SettingTest/number").toInt(), -3);

    number.remove();
    EXPECT_FALSE(number.isStored());
    EXPECT_EQ(number.value(), 5);
    Settings::remove("SettingTest");
}

// An INI file gives every value back as text; a key keeps reading it as its type.
TEST(Setting, TextFromTheFileIsReadAsTheKeysType)
{
    Settings::setValue("SettingTest/number", QString("12"));
    Settings::setValue("SettingTest/flag", QString("false"));
    Settings::setValue("SettingTest/list", QString("one"));
    EXPECT_EQ((Setting<int> { "SettingTest/number", 0 }.value()), 12);
    EXPECT_FALSE((Setting<bool> { "SettingTest/flag", true }.value()));
    EXPECT_EQ((Setting<QStringList> { "SettingTest/list", QStringList() }.value()), QStringList { "one" });
    Settings::remove("SettingTest");
}

TEST(Setting, ComputedDefaultIsAskedAtEachReadOfAnAbsentKey)
{
    defaultCalls = 0;
    Setting<QString> const text { "SettingTest/computed", &countedDefault };
    EXPECT_EQ(defaultCalls, 0);
    EXPECT_EQ(text.value(), "computed 1");
    EXPECT_EQ(text.value(), "computed 2");
    text.setValue("mine");
    EXPECT_EQ(text.value(), "mine");
    Settings::remove("SettingTest");
}

// The keys and defaults that settings files of earlier runs were written with.
TEST(ProgramSettings, KeysAndDefaultsOfStoredFiles)
{
    EXPECT_EQ(ProgramSettings::palette.key(), "Style/palette");
    EXPECT_EQ(ProgramSettings::palette.defaultValue(), 0);
    EXPECT_EQ(ProgramSettings::language.key(), "language");
    EXPECT_EQ(ProgramSettings::language.defaultValue(), QLocale::system().name());
    EXPECT_EQ(ProgramSettings::systemTempDirectory.key(), "systemTempDirectory");
    EXPECT_TRUE(ProgramSettings::systemTempDirectory.defaultValue());
    EXPECT_EQ(ProgramSettings::tempDirectory.key(), "tempDirectory");
    EXPECT_TRUE(ProgramSettings::tempDirectory.defaultValue().isNull());
    EXPECT_EQ(ProgramSettings::frameGeometry(ProgramSettings::mainFrameName).key(), "FrameWindow/geometry");
    EXPECT_EQ(ProgramSettings::frameState("Other").key(), "Other/state");
}

TEST(ProgramSettings, LanguageCodeIsTheStoredOneOrTheSystemsTwoLetters)
{
    ASSERT_FALSE(ProgramSettings::language.isStored());
    EXPECT_EQ(ProgramSettings::languageCode(), QLocale::system().name().left(2));
    ProgramSettings::language.setValue("pt_br");
    EXPECT_EQ(ProgramSettings::languageCode(), "pt_br");
    EXPECT_EQ(ProgramSettings::language.value(), "pt_br");
    ProgramSettings::language.remove();
}

// A store that found a file of this release.
TEST(SettingsChild, StoreOfAVersion2File)
{
    if (!isChild())
        GTEST_SKIP() << "runs as a child of Settings.OnlyAFileOfThisReleaseIsNoFirstRun";
    EXPECT_EQ(Settings::oldVersion(), 2);
    EXPECT_FALSE(Settings::isFirstRun());
}

TEST(Settings, OnlyAFileOfThisReleaseIsNoFirstRun)
{
    if (isChild())
        GTEST_SKIP();
    // This process started without a settings file.
    EXPECT_TRUE(Settings::isFirstRun());
    QByteArray output;
    EXPECT_EQ(runChild("SettingsChild.StoreOfAVersion2File", "[General]\nversion=2\n", &output), 0) << output.data();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.data();
}
