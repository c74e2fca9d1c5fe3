#include "platform/display/ProcessOwner.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace sv::display {

namespace {

std::uint32_t bootHash() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    if (!std::getline(in, id) || id.empty()) return 0;
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char ch : id) {
        h ^= ch;
        h *= 16777619u;
    }
    return h == 0 ? 1 : h;
}

// The start time of a process in clock ticks since boot (field 22 of its
// stat file); none when it cannot be read.
std::optional<std::uint64_t> startTicks(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name (field 2) may hold spaces and parentheses: the fields
    // after it start behind the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(rest >> field)) return std::nullopt;
    try {
        std::size_t used = 0;
        auto value = std::stoull(field, &used);
        if (used != field.size()) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

VirtualMonitorOwner currentProcessOwner() {
    VirtualMonitorOwner owner;
    owner.uid = std::uint32_t(getuid());
    owner.pid = std::uint32_t(getpid());
    owner.startTicks = startTicks(owner.pid).value_or(0);
    owner.bootHash = bootHash();
    return owner;
}

OwnerState ownerState(const VirtualMonitorOwner& owner) {
    auto here = bootHash();
    if (here == 0 || owner.bootHash != here || owner.startTicks == 0) return OwnerState::running;
    if (kill(pid_t(owner.pid), 0) != 0 && errno == ESRCH) return OwnerState::gone;
    // The id is taken: by the owner, or by a later process that reused it.
    auto started = startTicks(owner.pid);
    if (started && *started != owner.startTicks) return OwnerState::gone;
    return OwnerState::running;
}

}  // namespace sv::display
