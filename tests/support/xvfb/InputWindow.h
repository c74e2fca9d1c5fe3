#pragma once
// A window of a test's own on a private X server, over an area of the screen,
// that records the key, button and motion events that reach it.

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/XcbUtil.h"
#include "platform/input/EventSink.h"

namespace sv::testing {

struct Seen {
    std::uint8_t type = 0;
    std::uint8_t detail = 0;
    int x = 0, y = 0;  // in the window
    std::uint16_t state = 0;
};

// An X client with one window laid over an area of the screen, reading its input.
class InputWindow {
  public:
    // `display` empty: $DISPLAY.
    InputWindow(int x, int y, int w, int h, const std::string& display = {}) {
        conn_ = x11::connect(display, &screen_);
        window_ = xcb_generate_id(conn_.get());
        std::uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                         XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                         XCB_EVENT_MASK_POINTER_MOTION};
        xcb_create_window(conn_.get(), XCB_COPY_FROM_PARENT, window_, screen_->root, std::int16_t(x),
                          std::int16_t(y), std::uint16_t(w), std::uint16_t(h), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(conn_.get(), window_);
        xcb_set_input_focus(conn_.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        sync();
    }
    ~InputWindow() {
        xcb_destroy_window(conn_.get(), window_);
        sync();
    }
    void sync() { x11::sync(conn_.get()); }

    // The next input event that matches, waiting up to 20 s.
    std::optional<Seen> next(std::uint8_t type, const std::function<bool(const Seen&)>& match = {}) {
        return next(type, match, nullptr);
    }
    // The same, keeping every event that arrived before it in `before`.
    std::optional<Seen> next(std::uint8_t type, const std::function<bool(const Seen&)>& match,
                             std::vector<Seen>* before) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            x11::Reply<xcb_generic_event_t> e(xcb_poll_for_event(conn_.get()));
            if (!e) {
                pollfd p{xcb_get_file_descriptor(conn_.get()), POLLIN, 0};
                poll(&p, 1, 100);
                continue;
            }
            std::uint8_t t = e->response_type & 0x7f;
            if (t < XCB_KEY_PRESS || t > XCB_MOTION_NOTIFY) continue;
            Seen s{t};
            if (t == XCB_MOTION_NOTIFY) {
                auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(e.get());
                s = Seen{t, m->detail, m->event_x, m->event_y, m->state};
            } else {  // key and button events share one layout
                auto* k = reinterpret_cast<xcb_key_press_event_t*>(e.get());
                s = Seen{t, k->detail, k->event_x, k->event_y, k->state};
            }
            if (t == type && (!match || match(s))) return s;
            if (before) before->push_back(s);
        }
        return std::nullopt;
    }
    // What a keycode means now, in its first column.
    input::Keysym keysymOf(std::uint8_t keycode) {
        x11::Reply<xcb_get_keyboard_mapping_reply_t> r(xcb_get_keyboard_mapping_reply(
            conn_.get(), xcb_get_keyboard_mapping(conn_.get(), keycode, 1), nullptr));
        return r && r->keysyms_per_keycode ? xcb_get_keyboard_mapping_keysyms(r.get())[0] : 0;
    }
    std::uint32_t atom(const std::string& name) { return x11::internAtom(conn_.get(), name); }

  private:
    x11::Connection conn_;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = 0;
};

}  // namespace sv::testing
