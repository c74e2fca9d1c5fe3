// The framed link's reader on a real stream: the input is what the device
// writes (length prefixes and payloads, split and cut anywhere) before it
// closes its end; the frames reach the handshake as they would from a device.

#include "FuzzSession.h"

using namespace sv;
using namespace sv::sender;

namespace {
FuzzEnvironment& environment() {
    static FuzzEnvironment env;
    return env;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& env = environment();
    auto session = env.session(UsbTransport{std::nullopt, 9000});
    {
        FuzzLink link(*session);
        MacSenderTestAccess::adopt(*session, link.mac);
        // The session reads while this writes; a refused frame closes its end.
        link.write(data, size);
        link.endWrites();
        while (!MacSenderTestAccess::ended(*session, link.mac)) std::this_thread::yield();
    }
    env.release(session);
    return 0;
}
