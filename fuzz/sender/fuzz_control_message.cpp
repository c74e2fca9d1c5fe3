// The control-message dispatcher on one session, fed one decrypted control
// message per input: hello, ping, stats, kf and every input message reach
// their handlers (an injector that does nothing stands in for X).

#include "FuzzSession.h"

using namespace sv;
using namespace sv::sender;

namespace {
struct Target {
    FuzzEnvironment env;
    std::shared_ptr<MacSender> session = env.session(TcpTransport{{"127.0.0.1", 9}});
    Target() {
        MacSenderTestAccess::onQueue(*session,
                                     [&] { session->inputInjector = std::make_shared<NullInput>(); });
    }
    ~Target() { env.release(session); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Target target;
    MacSenderTestAccess::control(*target.session, Bytes(data, data + size));
    // Reports the handlers queued for the main thread.
    target.env.main.runUntilIdle();
    return 0;
}
