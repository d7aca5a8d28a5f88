/*
 * Opens the About dialog and checks its labels, icon, link colour, credits, focus handling and
 * return value. Widgets are found by object name, so the tests depend on those names as much as on
 * the texts shown. Dialogs are built afresh and not shared between tests. Two tests need more than
 * a look at the widgets: the density test runs in a second process with another scale, and the
 * focus test needs a window that is really active.
 */
#include "Dialogs/AboutDialog.h"

#include "common/ModalAnswerer.h"

#include "Widgets/Settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>

namespace {

// Looks up by object name and reports that name when the dialog has no such label.
QLabel* label(AboutDialog& d, char const* name)
{
    auto* l = d.findChild<QLabel*>(name);
    EXPECT_TRUE(l) << name;
    return l;
}

} // namespace

TEST(AboutDialog, NameEditionAndProjectVersion)
{
    AboutDialog dialog(nullptr);
    EXPECT_EQ(label(dialog, "nameLabel")->text(), "Ombrix");
    EXPECT_EQ(label(dialog, "versionLabel")->text(), "Professional");
    EXPECT_EQ(label(dialog, "numberLabel")->text(), OMBRIX_VERSION);
    EXPECT_FALSE(QString(OMBRIX_VERSION).isEmpty());

    QFont const name = label(dialog, "nameLabel")->font();
    EXPECT_EQ(name.family(), QApplication::font().family());
    EXPECT_EQ(name.pointSize(), 32);
    EXPECT_TRUE(name.bold());
    EXPECT_FALSE(name.kerning());
    EXPECT_EQ(label(dialog, "numberLabel")->font().pointSize(), 8);
    // The style sheet carries a font rule only on a dense display, which the next test checks.
    EXPECT_FALSE(label(dialog, "numberLabel")->styleSheet().contains("font")); // normal density

    // At a pixel ratio of 1 the pixmap and the label have the same size. ReturnByValue selects the
    // overload that returns a pixmap rather than a pointer.
    QPixmap const icon = label(dialog, "iconLabel")->pixmap(Qt::ReturnByValue);
    EXPECT_EQ(icon.size(), QSize(96, 96));
    EXPECT_EQ(label(dialog, "iconLabel")->size(), QSize(96, 96));
}

// The device pixel ratio is fixed when the application starts: the test runs itself again at 2x.
TEST(AboutDialog, HighDensityDisplay)
{
    // The child sees a ratio of 2, skips this branch and makes the real checks below, so it does
    // not start a further process.
    if (qApp->devicePixelRatio() < 2) {
        QProcess child;
        // The child gets the whole environment of this process plus the scale factor; without the
        // rest it might not find its libraries or display.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_SCALE_FACTOR", "2");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The filter names this test, so it has to change whenever the test is renamed.
        child.start(QCoreApplication::applicationFilePath(), { "--gtest_filter=AboutDialog.HighDensityDisplay" });
        ASSERT_TRUE(child.waitForFinished(180000));
        QByteArray const output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // An exit code of 0 is not proof enough, as a filter that matches nothing can also end
        // with 0. This line shows that one test really ran.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    AboutDialog dialog(nullptr);
    EXPECT_EQ(label(dialog, "numberLabel")->styleSheet(), "font: 10px");
    QPixmap const icon = label(dialog, "iconLabel")->pixmap(Qt::ReturnByValue);
    // 192 device pixels at a ratio of 2 fill the same 96 by 96 label.
    EXPECT_EQ(icon.size(), QSize(192, 192));
    EXPECT_EQ(icon.devicePixelRatio(), 2.0);
    EXPECT_EQ(label(dialog, "iconLabel")->size(), QSize(96, 96));
}

// Without a monitor transform the interface converter is the identity.
TEST(AboutDialog, LinkColourForTheIdentityProfile)
{
    EXPECT_EQ(AboutDialog::linkColor(), "#e68c50");
    AboutDialog dialog(nullptr);
    auto* browser = dialog.findChild<QTextBrowser*>("textBrowser");
    ASSERT_TRUE(browser);
    // The browser takes its link colour from the document's style sheet, while the website label
    // carries it inside its own markup, so both places are checked.
    EXPECT_EQ(browser->document()->defaultStyleSheet(), "a { text-decoration: underline; color: #e68c50;}");
    QLabel* website = label(dialog, "websiteLabel");
    EXPECT_TRUE(website->text().contains("color: #e68c50; outline:none"));
    EXPECT_TRUE(website->text().contains("<a href=\"https://"));
    EXPECT_TRUE(website->openExternalLinks());
}

TEST(AboutDialog, CreditsNameEveryLibraryWithItsLicence)
{
    AboutDialog dialog(nullptr);
    auto* browser = dialog.findChild<QTextBrowser*>("textBrowser");
    ASSERT_TRUE(browser);
    QString const text = browser->toPlainText();
    // Plain text drops link targets, so the words are looked up in the text and the addresses in
    // the HTML.
    QString const html = browser->toHtml();
    EXPECT_FALSE(text.contains(QChar(0xfeff))); // the byte-order mark is not text
    struct Credit {
        char const* name;
        char const* licence;
        char const* link;
    };
    Credit const credits[] = {
        { "Qt 5", "GNU Lesser General Public License, version 3", "https://www.qt.io" },
        { "LibRaw", "GNU Lesser General Public License, version 2.1", "https://www.libraw.org" },
        { "Little CMS 2", "MIT License", "https://www.littlecms.com" },
        { "zlib", "zlib License", "https://zlib.net" },
        { "ExifTool", "Perl Artistic License", "https://exiftool.org" },
        { "OpenEXR and Imath", "BSD 3-Clause License", "https://openexr.com" },
    };
    for (Credit const& c : credits) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(text.contains(c.name));
        EXPECT_TRUE(text.contains(c.licence));
        EXPECT_TRUE(html.contains(QString("href=\"%1\"").arg(c.link)));
    }
    // OpenEXR's notice in full: copyright lines, the three conditions and the disclaimer.
    for (char const* part : { "Copyright © Contributors to the OpenEXR Project;",
             "Copyright © 2002–2018, Industrial Light & Magic, a division of Lucas Digital Ltd. LLC;",
             "Copyright © 2019, Academy Software Foundation. All rights reserved.",
             "Redistributions of source code must retain the above copyright notice",
             "Redistributions in binary form must reproduce the above copyright notice",
             "Neither the name of the copyright holder nor the names of its contributors",
             "THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS IS\"",
             "EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE." })
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part;
    // The program no longer uses tinyexr.
    EXPECT_FALSE(text.contains("tinyexr"));

    // Only the installed interface languages are named.
    QStringList names;
    // The names are joined in the order that languages() gives, so the dialog has to list them in
    // that order too.
    for (auto const& language : Settings::languages())
        names << language.second;
    EXPECT_TRUE(text.contains("Interface languages: " + names.join(", ")));
    EXPECT_FALSE(text.contains("German"));
}

// On plain text and on a link alike.
TEST(AboutDialog, PressOnTheCreditsTakesTheFocusAway)
{
    AboutDialog dialog(nullptr);
    auto* browser = dialog.findChild<QTextBrowser*>("textBrowser");
    ASSERT_TRUE(browser);
    dialog.show();
    // A widget has keyboard focus only while its window is active, so the test waits for
    // activation before it checks any focus.
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));

    // A null point stands for "not found" and ends both loops once the first link has been
    // located.
    QPoint link;
    for (QTextBlock block = browser->document()->begin(); block.isValid() && link.isNull(); block = block.next())
        for (auto it = block.begin(); !it.atEnd() && link.isNull(); ++it)
            if (it.fragment().charFormat().isAnchor()) {
                QTextCursor cursor(browser->document());
                // One character into the link, so the cursor rectangle lies within its text and
                // not at its edge.
                cursor.setPosition(it.fragment().position() + 1);
                // The rectangle is in viewport coordinates, which anchorAt and the mouse events
                // below use as well.
                link = browser->cursorRect(cursor).center();
            }
    ASSERT_FALSE(link.isNull());
    ASSERT_TRUE(browser->anchorAt(link).startsWith("https://"));

    // The first point is near the top right corner, away from the links; the second is on one.
    for (QPoint at : { QPoint(browser->viewport()->width() - 3, 3), link }) {
        SCOPED_TRACE(browser->anchorAt(at).toStdString());
        // Each press takes the focus away, so it is given back at the start of every round.
        browser->setFocus();
        ASSERT_TRUE(browser->hasFocus());
        QTest::mousePress(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_FALSE(browser->hasFocus());
        // Released elsewhere, so that no link is opened.
        QTest::mouseRelease(
            browser->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(1, browser->viewport()->height() - 2));
    }
    dialog.close();
}

TEST(AboutDialog, ClosesWithZero)
{
    AboutDialog dialog(nullptr);
    ModalAnswerer answerer;
    // The click has to be arranged before showModal, because the test gets control back only when
    // the dialog has closed.
    answerer.expectClick("cancelButton");
    EXPECT_EQ(dialog.showModal(), 0);
    // Exactly one dialog was answered, so closing raised no further question.
    ASSERT_EQ(answerer.texts().size(), 1);
    EXPECT_TRUE(answerer.texts()[0].contains("About"));
}
