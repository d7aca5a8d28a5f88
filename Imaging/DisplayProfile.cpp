/*
 * Finds the colour profile of the monitor under a screen point by asking the X server over a
 * connection of its own, apart from Qt's. Control runs from the point to a Qt screen, to that
 * screen's index, to the name of a root-window property and at last to a loop that gathers the
 * property in chunks. Failure at each of these steps ends in a null array, with nothing logged.
 */
#include "Imaging/DisplayProfile.h"

#include <QGuiApplication>
#include <QPoint>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// Upper bound of a display profile; larger properties are not trusted.
constexpr quint32 maxProfileBytes = 64u << 20;
// Bytes asked for per property request.
constexpr quint32 chunkBytes = 1u << 20;

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

QByteArray readProperty(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t atom)
{
    QByteArray bytes;
    quint32 offset = 0; // in 32-bit units
    for (;;) {
        xcb_get_property_cookie_t cookie
            = xcb_get_property(connection, 0, root, atom, XCB_GET_PROPERTY_TYPE_ANY, offset, chunkBytes / 4);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection, cookie, nullptr), &std::free);
        if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8)
            return QByteArray();
        int length = xcb_get_property_value_length(reply.get());
        // bytes_after tells how much is still to come, so an oversized property is turned down on
        // the first reply, before the rest is fetched.
        if (length < 0 || quint64(bytes.size()) + quint64(length) + reply->bytes_after > maxProfileBytes)
            return QByteArray();
        bytes.append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
        if (reply->bytes_after == 0 || length == 0)
            break;
        // A full chunk of 1048576 bytes moves the offset by 262144 units. Replies before the last
        // are full chunks, so the division drops nothing.
        offset += quint32(length) / 4;
    }
    if (bytes.isEmpty())
        return QByteArray();
    return bytes;
}

} // namespace

QByteArray x11IccProfile(QByteArray const& displayName, int monitor)
{
    if (monitor < 0)
        return QByteArray();
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, Disconnect> connection(
        xcb_connect(displayName.isNull() ? nullptr : displayName.constData(), &screenNumber));
    // xcb_connect reports failure through an error state in the connection it returns, and such a
    // connection still has to be disconnected.
    if (!connection || xcb_connection_has_error(connection.get()))
        return QByteArray();

    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return QByteArray();
    xcb_window_t root = it.data->root;

    QByteArray atomName = monitor == 0 ? QByteArray("_ICC_PROFILE") : "_ICC_PROFILE_" + QByteArray::number(monitor);
    // The 1 asks for an existing atom only: an unknown name comes back as XCB_ATOM_NONE and is not
    // created on the server.
    xcb_intern_atom_cookie_t cookie
        = xcb_intern_atom(connection.get(), 1, uint16_t(atomName.size()), atomName.constData());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection.get(), cookie, nullptr), &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return QByteArray();
    return readProperty(connection.get(), root, atom->atom);
}

QByteArray displayIccProfile(int x, int y)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return QByteArray();
    QScreen* screen = QGuiApplication::screenAt(QPoint(x, y));
    if (!screen)
        return QByteArray();
    // Qt lists the monitors in the order of the X server's Xinerama screens (primary first).
    int monitor = QGuiApplication::screens().indexOf(screen);
    return x11IccProfile(QByteArray(), monitor);
}
