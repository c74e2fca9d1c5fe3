// Opening untrusted bytes as a sealed frame never crashes, and a refused frame
// never moves the receive sequence. The first bytes choose the starting
// sequence so the exhaustion path is reached too.
#include <cstdlib>
#include <cstring>

#include "securechannel/SecureChannelError.h"
#include "securechannel/SecureSession.h"

using namespace sv::securechannel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const SecureSessionKeys keys(sv::crypto::SymmetricKey(std::vector<std::uint8_t>(32, 7)),
                                        std::vector<std::uint8_t>(181, 1));
    std::uint64_t start = 0;
    if (size >= 1 && data[0] == 0xff) start = ~std::uint64_t(0) - (size % 3);
    SecureSession session(keys, SecureRole::mac, {.send = 0, .receive = start});
    std::vector<std::uint8_t> frame(data, data + size);
    try {
        auto opened = session.open(frame);
        if (session.receiveSequence() != start + 1) std::abort();
        (void)opened;
    } catch (const SecureChannelError&) {
        if (session.receiveSequence() != start) std::abort();
    }
    // A frame the peer really sealed at the start sequence opens, in place too.
    if (start < ~std::uint64_t(0)) {
        SecureSession peer(keys, SecureRole::device, {.send = start, .receive = 0});
        SecureSession fresh(keys, SecureRole::mac, {.send = 0, .receive = start});
        auto sealed = peer.withSendLock([&](auto& g) { return peer.seal(g, frame, SecureFrameKind::control); });
        auto view = fresh.openInPlace(sealed);
        if (view.message.size() != size || (size && std::memcmp(view.message.data(), data, size) != 0)) std::abort();
    }
    return 0;
}
