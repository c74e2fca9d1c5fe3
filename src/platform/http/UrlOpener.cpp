#include "platform/http/UrlOpener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

extern char** environ;

namespace sv::http {

bool DesktopUrlOpener::open(const Url& url) {
    // Only a parsed URL is ever passed, and one whose text cannot be read as
    // an option by the opener.
    const std::string& text = url.text();
    if (text.empty() || text.front() == '-' || program_.empty()) return false;
    std::vector<char*> argv{const_cast<char*>(program_.c_str()), const_cast<char*>(text.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    // The opener may outlive the call (some hand over to the browser and wait
    // for it); reap it whenever it ends so it leaves no zombie behind.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace sv::http
