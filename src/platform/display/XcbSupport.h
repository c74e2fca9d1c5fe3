#pragma once
// RAII for xcb handles and the few requests the display layer builds itself.

#include "platform/display/VirtualMonitorRecord.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sv::display::xcb {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, Disconnect>;

struct Connection {
    ConnectionPtr conn;
    xcb_window_t root = 0;
    std::string error;  // empty when connected
    explicit operator bool() const { return conn && error.empty(); }
    xcb_connection_t* get() const { return conn.get(); }
};

// Connects to `displayName` (empty: $DISPLAY); null when that fails or the
// default screen is missing. `screen` receives the default screen's data.
ConnectionPtr connectToScreen(const std::string& displayName, xcb_screen_t** screen);

// Connects to `displayName` (empty: $DISPLAY) and checks for RandR 1.5.
Connection connectWithRandr(const std::string& displayName);

// The error of a checked request, or 0.
int checkedError(xcb_connection_t* c, xcb_void_cookie_t cookie);

xcb_atom_t internAtom(xcb_connection_t* c, const std::string& name, bool onlyIfExists);
std::optional<std::string> atomName(xcb_connection_t* c, xcb_atom_t atom);

// The record the virtual display backend keeps on the root window for the
// monitor named `monitorName`, if there is one and it is well formed.
std::optional<VirtualMonitorRecord> readVirtualMonitorRecord(xcb_connection_t* c, xcb_window_t root,
                                                             const std::string& monitorName);

struct MonitorGeometry {
    xcb_atom_t name = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int widthMillimeters = 0, heightMillimeters = 0;
    std::vector<xcb_randr_output_t> outputs;  // none: a monitor no output shows
};
// RRSetMonitor. libxcb-randr's own request for it is malformed in the version
// we build against, so this one is built by hand.
// The record in the root-window property `property`, if it is well formed.
std::optional<VirtualMonitorRecord> readVirtualMonitorRecord(xcb_connection_t* c, xcb_window_t root,
                                                             xcb_atom_t property);

xcb_void_cookie_t setMonitorChecked(xcb_connection_t* c, xcb_window_t root, const MonitorGeometry& monitor);

// Holds the server grabbed for as long as it lives, so that other clients see
// a group of requests as one change.
class ServerGrab {
public:
    explicit ServerGrab(xcb_connection_t* c) : c_(c) { xcb_grab_server(c_); }
    ~ServerGrab() {
        xcb_ungrab_server(c_);
        xcb_flush(c_);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

private:
    xcb_connection_t* c_;
};

}  // namespace sv::display::xcb
