/*
 * Checks the frame put around a QMainWindow: its first size and position, the geometry and state
 * it stores in Settings, how a close reaches the wrapped window, and how moves are merged into one
 * signal. Size and move tests construct a FrameWindow directly, while the close tests go through
 * StyledWindow with init(), show() and close() in that order. Restoring needs settings of version
 * 2, whereas the first-start test needs an older version, so the restoring half runs in a child
 * process that is given its own ini content.
 */
#include "Widgets/FrameWindow.h"
#include "Widgets/Settings.h"
#include "Widgets/StyledWindow.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDataStream>
#include <QFile>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>

namespace {

// Wrapped window with a settable answer to closing: closeEvent() counts each request in asked and
// accepts it unless refuse is set. The object name matters, since the frame's default size and its
// settings keys differ by it: "MainWindow" is stored under FrameWindow/ and "Viewer" under
// Viewer/.
class Wrapped : public QMainWindow {
public:
    explicit Wrapped(QString const& name)
    {
        setObjectName(name);
        setWindowTitle("Ombrix Pro");
    }
    bool refuse = false;
    int asked = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++asked;
        event->setAccepted(!refuse);
    }
};

QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

} // namespace

TEST(FrameWindow, FirstStartSizes)
{
    // The default sizes are expected only with settings older than version 2, so the test stops at
    // once if that does not hold.
    ASSERT_LT(Settings::oldVersion(), 2);
    struct Case {
        char const* name;
        QSize size;
        Qt::Alignment alignment;
    };
    // With an available area of 1920 x 1080 at (0, 0), the main window would start at (360, 0) and
    // the viewer at (640, 300).
    Case const cases[] = { { "MainWindow", QSize(1200, 710), Qt::AlignHCenter | Qt::AlignTop },
        { "Viewer", QSize(640, 480), Qt::AlignCenter } };
    for (Case const& c : cases) {
        auto* window = new Wrapped(c.name);
        FrameWindow frame(window);
        EXPECT_EQ(frame.size(), c.size) << c.name;
        EXPECT_EQ(frame.geometry(), QStyle::alignedRect(Qt::LeftToRight, c.alignment, c.size, available())) << c.name;
        EXPECT_EQ(frame.windowTitle(), "Ombrix Pro");
        EXPECT_EQ(frame.normalGeometryRemembered(), frame.geometry());
    }
}

TEST(FrameWindow, KeysWrittenEvenWhenTheCloseIsRefused)
{
    // Drops values from earlier tests, so that finding the keys filled below proves that this
    // close wrote them.
    Settings::remove("FrameWindow");
    auto* window = new Wrapped("MainWindow");
    window->refuse = true;
    StyledWindow styled;
    styled.init(window);
    styled.show();
    styled.close();
    EXPECT_EQ(window->asked, 1);
    EXPECT_TRUE(styled.window()->isVisible()) << "the wrapped window refused";
    EXPECT_FALSE(Settings::value("FrameWindow/geometry").toByteArray().isEmpty());
    EXPECT_FALSE(Settings::value("FrameWindow/state").toByteArray().isEmpty());

    window->refuse = false;
    styled.close();
    EXPECT_EQ(window->asked, 2);
    EXPECT_FALSE(styled.window()->isVisible());
    styled.destroy();
    delete window;
}

TEST(FrameWindow, ProgramCloseWhileDisabledSkipsTheWrappedWindow)
{
    auto* window = new Wrapped("Viewer");
    window->refuse = true;
    StyledWindow styled;
    styled.init(window);
    styled.show();
    // Disabling the close also disables the menu bar. A close() from the program still goes
    // through: the window hides and its keys exist, yet asked stays 0, so the refusal set above
    // has no say.
    styled.setCloseEnabled(false);
    auto* menuBar = styled.window()->findChild<QMenuBar*>();
    ASSERT_TRUE(menuBar);
    EXPECT_FALSE(menuBar->isEnabled());
    styled.close();
    EXPECT_EQ(window->asked, 0);
    EXPECT_FALSE(styled.window()->isVisible());
    EXPECT_TRUE(Settings::contains("Viewer/geometry"));
    EXPECT_TRUE(Settings::contains("Viewer/state"));
}

TEST(FrameWindow, MovesWithinTenMillisecondsGiveOneSignal)
{
    auto* window = new Wrapped("Viewer");
    FrameWindow frame(window);
    frame.show();
    // The underscore is needed because Qt defines signals as a macro.
    int signals_ = 0;
    QObject::connect(&frame, &FrameWindow::posChanged, [&] { ++signals_; });
    // Lets the signals caused by show() arrive before the counter is reset, so that only the five
    // moves below are counted.
    processEventsFor(50);
    signals_ = 0;
    for (int i = 0; i < 5; ++i) {
        QMoveEvent event(QPoint(10 + i, 10), QPoint(9 + i, 10));
        QApplication::sendEvent(&frame, &event);
    }
    EXPECT_TRUE(processEventsUntil([&] { return signals_ > 0; }, 2000));
    // Waits on after the first signal, because a second one that came late would otherwise go
    // unnoticed.
    processEventsFor(50);
    EXPECT_EQ(signals_, 1);
}

// Child of FrameWindow.StoredGeometryIsClamped: the settings file is of version 2 and
// holds a geometry far larger than the screen and far outside it.
TEST(FrameWindowChild, RestoresAClampedGeometry)
{
    // A normal run of the test program reaches this test as well, but without the prepared
    // settings it depends on.
    if (!isChild())
        GTEST_SKIP() << "runs as a child of FrameWindow.StoredGeometryIsClamped";
    ASSERT_EQ(Settings::oldVersion(), 2);
    auto* window = new Wrapped("MainWindow");
    FrameWindow frame(window);
    QRect const area = available();
    EXPECT_TRUE(area.contains(frame.geometry()))
        << frame.geometry().x() << "," << frame.geometry().y() << " " << frame.width() << "x" << frame.height();
    EXPECT_EQ(frame.normalGeometryRemembered(), frame.geometry());
}

TEST(FrameWindow, StoredGeometryIsClamped)
{
    // Keeps a child process from starting children of its own.
    if (isChild())
        GTEST_SKIP();
    // A saveGeometry() record (format 3.0) of a 9000 x 7000 window at (-20000, 15000).
    QByteArray geometry;
    {
        QDataStream stream(&geometry, QIODevice::WriteOnly);
        // Sets the encoding saveGeometry() itself uses. The order and width of the fields below
        // must also match what restoreGeometry() reads, or the record would be rejected or
        // misread.
        stream.setVersion(QDataStream::Qt_4_0);
        QRect const rect(-20000, 15000, 9000, 7000);
        stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << rect << rect << qint32(0) << quint8(0) << quint8(0)
               << qint32(800) << rect;
    }
    QTemporaryDir dir;
    QString const path = dir.filePath("seed.ini");
    {
        // The inner scope matters: QSettings writes its changes out at the latest in its
        // destructor, and the file is read right after it.
        QSettings seed(path, QSettings::IniFormat);
        seed.setValue("version", 2);
        seed.setValue("FrameWindow/geometry", geometry);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray const ini = file.readAll();
    QByteArray output;
    EXPECT_EQ(runChild("FrameWindowChild.RestoresAClampedGeometry", ini, &output), 0) << output.data();
    // A skipped test also ends with exit code 0, so the output must show that one test really
    // passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.data();
}
