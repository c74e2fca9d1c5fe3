#include "platform/capture/XcbUtil.h"

namespace sv::x11 {

void sync(xcb_connection_t* c) {
    Reply<xcb_get_input_focus_reply_t> r(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace sv::x11
