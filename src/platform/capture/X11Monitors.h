#pragma once
// The X screen's RandR 1.5 monitors, identified by their name atoms. The one
// place in these layers that reads the monitor list.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sv::x11 {

struct Monitor {
    std::uint32_t id = 0;  // the name atom
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
};

// Empty when RandR 1.5 is missing or the request fails.
std::vector<Monitor> queryMonitors(xcb_connection_t* c, xcb_window_t root);
std::optional<Monitor> findMonitor(xcb_connection_t* c, xcb_window_t root, std::uint32_t id);

}  // namespace sv::x11
