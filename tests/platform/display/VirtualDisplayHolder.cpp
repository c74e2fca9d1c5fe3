// A process that makes one virtual display and holds it until it is killed:
// the tests kill it with SIGKILL to leave a display behind as a crash would.
// Usage: virtual-display-holder DISPLAY POINTS_WIDE POINTS_HIGH
// Prints the display's name on a line once it exists.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/display/XcbVirtualDisplayBackend.h"

namespace {
class QuietLog final : public sv::diagnostics::LogSink {
  public:
    void log(std::string_view) override {}
};
}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: virtual-display-holder DISPLAY POINTS_WIDE POINTS_HIGH\n");
        return 2;
    }
    QuietLog log;
    sv::display::XcbVirtualDisplayBackend backend(log, argv[1]);
    auto made =
        backend.create({"SvHeld", std::atoi(argv[2]), std::atoi(argv[3]), 100, 60, 0x5356, 0x5355, 1, 60.0});
    if (!made.monitor) {
        std::printf("failed: %s\n", made.error.c_str());
        return 1;
    }
    std::printf("%s\n", made.monitor->name().c_str());
    std::fflush(stdout);
    // Until killed, or until the test closes our input.
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
