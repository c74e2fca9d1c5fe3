#pragma once
// A private Xorg server with the dummy driver, for tests that need what Xvfb
// lacks: spare outputs and CRTCs (DUMMY1 to DUMMY15), so that a virtual
// display can be shown by an output and the pointer can enter it. Its
// configuration is written by the test into a folder of its own.

#include <string>
#include <vector>

namespace sv::testing {

class XorgDummyServer {
  public:
    // The "physical" monitor: DUMMY0 at this mode.
    static constexpr int monitorWidth = 1920;
    static constexpr int monitorHeight = 1080;

    XorgDummyServer();
    ~XorgDummyServer();
    XorgDummyServer(const XorgDummyServer&) = delete;
    XorgDummyServer& operator=(const XorgDummyServer&) = delete;

    bool running() const { return pid_ > 0 && error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& display() const { return display_; }
    int runClient(const std::vector<std::string>& argv) const;

    // One server for the whole test binary, started on first use (DISPLAY is
    // left alone). Null, with the reason in `why`, where Xorg or its dummy
    // driver cannot run here.
    static XorgDummyServer* shared(std::string* why = nullptr);

  private:
    int pid_ = -1;
    std::string folder_;
    std::string display_;
    std::string error_;
};

}  // namespace sv::testing

// In a test: SV_REQUIRE_XORG_DUMMY(server); skips with the reason where no
// dummy-driver server can start, else points `server` at the shared one.
#define SV_REQUIRE_XORG_DUMMY(server)                                                \
    do {                                                                             \
        std::string svWhyNoXorg;                                                     \
        server = ::sv::testing::XorgDummyServer::shared(&svWhyNoXorg);               \
        if (!server) GTEST_SKIP() << "no dummy-driver Xorg server: " << svWhyNoXorg; \
    } while (0)
