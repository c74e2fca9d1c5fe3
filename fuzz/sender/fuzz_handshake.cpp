// The handshake as a state machine: the simulated device's side plays the
// peer and the input decides, step by step, what reaches the session: the
// honest next message, that message with one byte changed, arbitrary plain
// frames, or (once secured) sealed control messages and arbitrary sealed
// frames. The device may also misbehave in each of its scripted ways.

#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzSession.h"
#include "device-sim/DeviceHandshake.h"
#include "securechannel/SecureSession.h"

using namespace sv;
using namespace sv::sender;
namespace ds = sv::devicesim;

namespace {

struct Shared {
    FuzzEnvironment env;
    ds::KeyBytes deviceIdentity = ds::generateIdentity();
};

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

enum class Step { honest, honestFlipped, plainFrame, sealedControl, sealedFrame, fault, end };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Shared shared;
    auto& env = shared.env;
    FuzzedDataProvider in(data, size);

    // Fresh keychains on both sides: every input starts unpaired.
    env.secrets = std::make_shared<keychain::MemorySecretStore>();
    ds::DevicePairingStore deviceStore;
    ds::HandshakeSettings settings;
    settings.usb = in.ConsumeBool();
    settings.deviceName = "Fuzzed iPad";
    settings.pairingCode = "123456";
    settings.fault = static_cast<ds::HandshakeFault>(
        in.ConsumeIntegralInRange<int>(0, static_cast<int>(ds::HandshakeFault::SilentAfterClientHello)));
    const char* codes[] = {"", "123456", "654321"};
    std::string code = codes[in.ConsumeIntegralInRange<int>(0, 2)];
    SenderTransport transport = settings.usb ? SenderTransport(UsbTransport{std::nullopt, 9000})
                                             : SenderTransport(TcpTransport{{"127.0.0.1", 9}});

    auto session = env.session(transport, code);
    {
        ds::DeviceHandshake device(shared.deviceIdentity, deviceStore, settings);
        FuzzLink link(*session);
        MacSenderTestAccess::adopt(*session, link.mac);
        // What the device would send next, honestly; the session answers
        // only the device's opening (its hello).
        struct Message {
            std::string text;
            bool answered;
        };
        std::vector<Message> next;
        for (auto& m : device.opening()) next.push_back({m, true});
        std::unique_ptr<securechannel::SecureSession> secured;

        for (int steps = 0; steps < 16 && in.remaining_bytes() > 0; ++steps) {
            if (MacSenderTestAccess::ended(*session, link.mac)) break;
            auto step = static_cast<Step>(in.ConsumeIntegralInRange<int>(0, static_cast<int>(Step::end)));
            if (step == Step::end) break;
            bool expectReply = false;
            switch (step) {
                case Step::honest:
                case Step::honestFlipped: {
                    if (next.empty()) break;
                    auto message = bytesOf(next.front().text);
                    expectReply = next.front().answered;
                    next.erase(next.begin());
                    if (step == Step::honestFlipped && !message.empty()) {
                        auto at = in.ConsumeIntegralInRange<std::size_t>(0, message.size() - 1);
                        message[at] ^= in.ConsumeIntegralInRange<std::uint8_t>(1, 255);
                    }
                    MacSenderTestAccess::frame(*session, message, link.mac);
                    break;
                }
                case Step::plainFrame:
                    MacSenderTestAccess::frame(*session, bytesOf(in.ConsumeRandomLengthString(2048)),
                                               link.mac);
                    break;
                case Step::sealedControl:
                    if (secured) {
                        auto text = in.ConsumeRandomLengthString(2048);
                        auto guard = secured->lockSend();
                        auto sealed =
                            secured->seal(guard, bytesOf(text), securechannel::SecureFrameKind::control);
                        MacSenderTestAccess::frame(*session, sealed, link.mac);
                    }
                    break;
                case Step::sealedFrame:
                    MacSenderTestAccess::frame(*session, bytesOf(in.ConsumeRandomLengthString(2048)),
                                               link.mac);
                    break;
                case Step::fault:
                    // The device forgets what it would say next.
                    next.clear();
                    break;
                case Step::end:
                    break;
            }
            if (!expectReply) continue;
            // The session's answer (its client hello), if it gave one, goes to
            // the device, whose replies are what it would send next.
            auto reply = link.readFrame();
            if (!reply) break;
            auto answer = device.handle(*reply);
            for (auto& m : answer.replies) next.push_back({m, false});
            if (answer.session) secured = std::move(answer.session);
        }
        link.mac->cancel();
    }
    env.release(session);
    return 0;
}
