/*
 * Follows the style sheet from raw text to painted widgets. The first tests feed short strings to
 * updateStyle, which picks between size variants by the scale factor and replaces colour names in
 * angle brackets. Then the sheet in the resources is resolved and searched for leftovers and
 * absent images, and finally the default style is installed on the application and rendered.
 */
#include "Widgets/Style.h"
#include "Widgets/IccPalette.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolBar>

TEST(Style, DensityMarkers)
{
    // One of the two numbers is left live and the other becomes a CSS comment: at 1.0 the $ number
    // 5 counts, at 2.0 the ? number 3.
    QString const text = "padding-left: /$5$//?3?/px;";
    EXPECT_EQ(updateStyle(text, 1.0), "padding-left: 5/*3*/px;");
    EXPECT_EQ(updateStyle(text, 2.0), "padding-left: /*5*/3px;");
}

TEST(Style, PlaceholdersAndPlainText)
{
    EXPECT_EQ(updateStyle("QLabel { margin: 2px; }", 1.0), "QLabel { margin: 2px; }");
    // Colours are written with alpha first: ff404040 is opaque grey 64, and aaffffff below is
    // white at alpha 170.
    EXPECT_EQ(updateStyle("color: <window>;", 1.0), "color: #ff404040;");
    EXPECT_EQ(updateStyle("border: <window> <window>;", 1.0), "border: #ff404040 #ff404040;");
    EXPECT_EQ(updateStyle("color: <text>;", 1.0), "color: #aaffffff;");
    // Names that updateStyle does not replace stay in the text as they are.
    EXPECT_EQ(updateStyle("color: <lightSlider>; <unknown>", 1.0), "color: <lightSlider>; <unknown>");
    QString const all = updateStyle("<windowBorder><darkWindowBorder><lightWindowBorder>", 1.0);
    EXPECT_FALSE(all.contains('<')) << all.toStdString();
}

TEST(Style, ResourceHasNoUnresolvedPlaceholders)
{
    initWidgetResources();
    QFile file(":/Style.css");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString const sheet = updateStyle(QString::fromLatin1(file.readAll()), 1.0);
    EXPECT_FALSE(sheet.contains(QRegularExpression("<[A-Za-z]+>"))) << "placeholder left in the sheet";
    EXPECT_FALSE(sheet.contains("/$"));
    for (char const* image :
        { ":/Style/QToolBar/Separator.png", ":/Style/QSizeGrip/Grip.png", ":/Style/QScrollBar/ArrowLeft-disabled.png",
            ":/Style/QSpinBox/ArrowUp-hover.png", ":/Style/QDockWidget/Pin.png", ":/Style/QDockWidget/Floating@2x.png",
            ":/MainWindow/Resources/Error_32.png", ":/MainWindow/Resources/Close_9.png" })
        EXPECT_TRUE(QFile::exists(image)) << image;
    // Every image the sheet names exists.
    QRegularExpression const url("url\\((:[^)]+)\\)");
    // The capture keeps the leading colon, so url(:/Style/a.png) yields :/Style/a.png, which QFile
    // can look up directly.
    for (auto it = url.globalMatch(sheet); it.hasNext();) {
        QString const path = it.next().captured(1);
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }
}

// The warning guard of the test main fails this test on any parse warning.
TEST(Style, AppliesWithoutParseWarnings)
{
    QString const sheet = defaultStyle();
    // A nearly empty sheet would parse without warnings too, so the size is checked first.
    ASSERT_GT(sheet.size(), 5000);
    qApp->setStyleSheet(sheet);
    QMainWindow window;
    auto* bar = window.addToolBar("tools");
    bar->addAction("One");
    auto* tabs = new QTabWidget;
    tabs->addTab(new QLabel("label"), "Tab");
    tabs->addTab(new QPushButton("push"), "Push");
    tabs->addTab(new QSpinBox, "Spin");
    tabs->addTab(new QComboBox, "Combo");
    tabs->addTab(new QCheckBox("check"), "Check");
    tabs->addTab(new QProgressBar, "Progress");
    tabs->addTab(new QScrollBar, "Scroll");
    window.setCentralWidget(tabs);
    window.resize(300, 200);
    window.grab();
    // Only the current page is painted, so each tab is selected and grabbed in turn to bring its
    // widget's rules into use.
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        window.grab();
    }
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(64, 64, 64));
    EXPECT_EQ(QApplication::palette().color(QPalette::Text), QColor(255, 255, 255, 170));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor(0, 160, 255));
    EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::Light).alpha(), 0);
    // The sheet belongs to the whole application and would otherwise still style the widgets of
    // later tests.
    qApp->setStyleSheet(QString());
}
