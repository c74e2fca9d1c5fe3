#pragma once
// A private X server for tests: Xvfb on a display number it picks itself, with a
// framebuffer larger than its one "physical" monitor so virtual displays fit.

#include <string>
#include <vector>

namespace sv::testing {

// A private X server process started by the test support.
struct StartedServer {
    int pid = -1;
    std::string display;  // ":N"
    std::string error;
};
// Starts `program` with `argv`, where the argument "{displayfd}" stands for
// the descriptor on which the server reports its display number; waits until
// it has. `missing` is the error when the program cannot be run.
StartedServer startServer(const std::string& program, std::vector<std::string> argv, const std::string& missing);
void stopServer(int pid);
// Runs an X client program (no shell) with DISPLAY set; its exit status.
int spawnAndWait(const std::vector<std::string>& argv, const std::string& display);

struct XvfbOptions {
    int framebufferWidth = 6144;
    int framebufferHeight = 3072;
    int monitorWidth = 1920;   // the mode set on the screen output
    int monitorHeight = 1080;
};

class XvfbServer {
public:
    explicit XvfbServer(XvfbOptions options = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    // ":N", for xcb_connect / XOpenDisplay.
    const std::string& display() const { return display_; }
    const XvfbOptions& options() const { return options_; }

    // Runs an X client program (no shell) against this server; returns its exit status.
    int runClient(const std::vector<std::string>& argv) const;

    // One server for the whole test binary, started on first use; DISPLAY is
    // set to it. Returns null (with the reason in `why`) where Xvfb cannot run.
    static XvfbServer* shared(std::string* why = nullptr);

private:
    XvfbOptions options_;
    int pid_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace sv::testing

// In a test: SV_REQUIRE_X(); skips with the reason where no X server can start.
#define SV_REQUIRE_X()                                                       \
    do {                                                                     \
        std::string svWhyNoX;                                                \
        if (!::sv::testing::XvfbServer::shared(&svWhyNoX))                   \
            GTEST_SKIP() << "no private X server: " << svWhyNoX;             \
    } while (0)
