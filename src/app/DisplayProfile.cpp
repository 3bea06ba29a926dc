/*
 * Reads the display's ICC profile through the X connection that Qt already holds. It takes the
 * first screen's root window, looks up the _ICC_PROFILE atom without creating it, and fetches that
 * property as CARDINAL data. Each step returns an empty vector when its part is unavailable. Each
 * xcb reply is freed with free.
 */
#include "app/DisplayProfile.h"

#include <cstdlib>
#include <cstring>

#include <QGuiApplication>

#include <xcb/xcb.h>

std::vector<std::uint8_t> KivDisplayProfile()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return {};
    static const char name[] = "_ICC_PROFILE";
    // With only_if_exists set to 1, a name no client has created comes back as XCB_ATOM_NONE,
    // which the check below handles.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (!atom)
        return {};
    // The atom is copied out before its reply is freed.
    const xcb_atom_t property = atom->atom;
    std::free(atom);
    if (property == XCB_ATOM_NONE)
        return {};
    // A profile is a few kilobytes; 4 MiB (in 32-bit units) covers any real one.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, screen->root, property, XCB_ATOM_CARDINAL, 0, 1 << 20), nullptr);
    if (!reply)
        return {};
    std::vector<std::uint8_t> profile;
    // Only 8-bit data is kept, so its length in format units is the byte count. Any other format
    // gives an empty profile.
    if (reply->format == 8) {
        const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
        profile.assign(bytes, bytes + xcb_get_property_value_length(reply));
    }
    std::free(reply);
    return profile;
}
