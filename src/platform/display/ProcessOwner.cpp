/*
 * Records a process as user, id, start tick and boot hash, and later judges whether a process
 * recorded that way has ended. Both sides take the start tick from /proc/<pid>/stat and the hash
 * from the boot id, so a stored value and a fresh one can be compared directly. An unreadable
 * source gives 0 or none, and ownerState() does not conclude from such a value that the process is
 * gone.
 */
#include "platform/display/ProcessOwner.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>

#include "core/FileUtil.h"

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
    // 0 stands for an unknown boot, so a hash that comes out as 0 becomes 1.
    return h == 0 ? 1 : h;
}

bool isStatBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::optional<std::uint64_t> startTicks(std::uint32_t pid) {
    std::string text;
    if (readWholeFile("/proc/" + std::to_string(pid) + "/stat", text)) return std::nullopt;
    return statStartTicks(text);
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
    // Signal 0 only tests the id. EPERM would mean that another user's process holds it, so ESRCH
    // alone counts as ended.
    if (kill(pid_t(owner.pid), 0) != 0 && errno == ESRCH) return OwnerState::gone;
    // The id is taken: by the owner, or by a later process that reused it.
    auto started = startTicks(owner.pid);
    if (started && *started != owner.startTicks) return OwnerState::gone;
    return OwnerState::running;
}

std::optional<std::uint64_t> statStartTicks(std::string_view stat) {
    // The command name (field 2) may hold blanks, parentheses and line feeds:
    // the fields after it start behind the last ')' of the whole text.
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    auto rest = stat.substr(close + 1);
    std::string_view field;
    // Field 3 is the first one behind the name, so the 20th pass leaves field 22 in `field`.
    for (int i = 3; i <= 22; ++i) {
        while (!rest.empty() && isStatBlank(rest.front())) rest.remove_prefix(1);
        auto end = std::find_if(rest.begin(), rest.end(), isStatBlank);
        field = rest.substr(0, std::size_t(end - rest.begin()));
        if (field.empty()) return std::nullopt;
        rest.remove_prefix(field.size());
    }
    // Unsigned: digits only, no sign.
    std::uint64_t value = 0;
    auto [stop, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // "12x" stops before the end and a number beyond 64 bits sets `ec`; both give none.
    if (ec != std::errc() || stop != field.data() + field.size()) return std::nullopt;
    return value;
}

}  // namespace sv::display
