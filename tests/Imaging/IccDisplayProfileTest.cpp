// Display profiles read from the root window of an X server (a private Xvfb).
#include "Imaging/DisplayProfile.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

class Xvfb {
public:
    // Starts a server on a free display number; false when it does not come up.
    bool start()
    {
        // -displayfd makes the server choose a free number and print it once it accepts clients;
        // -noreset keeps root-window properties when the last client disconnects.
        process_.start(program(), { "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "64x64x24" });
        if (!process_.waitForStarted(10000))
            return false;
        QByteArray out;
        while (!out.contains('\n') && process_.waitForReadyRead(20000))
            out += process_.readAllStandardOutput();
        bool ok = false;
        int number = out.trimmed().toInt(&ok);
        if (!ok)
            return false;
        display_ = ":" + QByteArray::number(number);
        return true;
    }

    ~Xvfb()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000)) {
                process_.kill();
                process_.waitForFinished(10000);
            }
        }
    }

    static QString program() { return QStandardPaths::findExecutable("Xvfb"); }
    QByteArray display() const { return display_; }

private:
    QProcess process_;
    QByteArray display_;
};

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Sets (or with null bytes deletes) a root-window property on the display.
void setRootProperty(QByteArray const& display, QByteArray const& name, QByteArray const& bytes)
{
    std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(display.constData(), nullptr));
    ASSERT_EQ(xcb_connection_has_error(c.get()), 0);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    xcb_intern_atom_reply_t* atom
        = xcb_intern_atom_reply(c.get(), xcb_intern_atom(c.get(), 0, uint16_t(name.size()), name.constData()), nullptr);
    ASSERT_NE(atom, nullptr);
    if (bytes.isNull())
        xcb_delete_property(c.get(), root, atom->atom);
    else
        xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_CARDINAL, 8,
            uint32_t(bytes.size()), bytes.constData());
    std::free(atom);
    std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr)); // round trip
}

QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, 0);
    unsigned v = unsigned(seed);
    for (int i = 0; i < size; ++i) {
        v = v * 1103515245u + 12345u;
        bytes[i] = char(v >> 16);
    }
    return bytes;
}

TEST(IccDisplayProfileTest, ReadsProfilesFromRootWindowProperties)
{
    if (Xvfb::program().isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    Xvfb server;
    ASSERT_TRUE(server.start()) << "Xvfb did not start";
    const QByteArray display = server.display();

    // No property yet.
    EXPECT_TRUE(x11IccProfile(display, 0).isNull());

    struct Case {
        QByteArray atom;
        int monitor;
        QByteArray bytes;
    };
    const Case cases[] = {
        { "_ICC_PROFILE", 0, pattern(3144, 1) }, { "_ICC_PROFILE_1", 1, pattern(517, 2) },
        { "_ICC_PROFILE", 0, pattern((5 << 20) / 2 + 3, 3) }, // several property requests
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.atom.toStdString() + " " + std::to_string(c.bytes.size()));
        setRootProperty(display, c.atom, c.bytes);
        EXPECT_EQ(x11IccProfile(display, c.monitor), c.bytes);
    }
    EXPECT_TRUE(x11IccProfile(display, 2).isNull());

    setRootProperty(display, "_ICC_PROFILE", QByteArray());
    EXPECT_TRUE(x11IccProfile(display, 0).isNull());
    setRootProperty(display, "_ICC_PROFILE", QByteArray(""));
    EXPECT_TRUE(x11IccProfile(display, 0).isNull());
}

TEST(IccDisplayProfileTest, UnreachableServerGivesNothing)
{
    EXPECT_TRUE(x11IccProfile(":4711", 0).isNull());
}

TEST(IccDisplayProfileTest, NoProfileOutsideX11)
{
    // The tests run on the offscreen platform.
    EXPECT_TRUE(displayIccProfile(0, 0).isNull());
}

} // namespace
