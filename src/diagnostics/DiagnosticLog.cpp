#include "diagnostics/DiagnosticLog.h"

#include "core/FileUtil.h"
#include "core/Text.h"
#include "diagnostics/DiagnosticRedactor.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace sv::diagnostics {

namespace fs = std::filesystem;

fs::path DiagnosticLog::defaultSessionLogPath() { return dataHome() / "Sundervale" / "Diagnostics" / "session.log"; }

namespace {
void printToStdout(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string osDescription() {
    std::string name;
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            name = line.substr(12);
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        }
    }
    utsname u{};
    if (uname(&u) == 0) {
        if (!name.empty()) name += ", ";
        name += std::string(u.sysname) + " " + u.release;
    }
    return name.empty() ? "unknown" : name;
}
}  // namespace

DiagnosticLog::DiagnosticLog(Settings& settings, TimeSource& time, Options options)
    : settings_(settings), time_(time), options_(std::move(options)), queue_(queueName, time) {
    if (!options_.echo) options_.echo = printToStdout;
    if (!options_.sessionLogPath) options_.sessionLogPath = defaultSessionLogPath;
}

DiagnosticLog::DiagnosticLog(Settings& settings, TimeSource& time) : DiagnosticLog(settings, time, Options{}) {}

DiagnosticLog::~DiagnosticLog() {
    // Let queued lines reach the file before the queue goes.
    queue_.sync([] {});
}

bool DiagnosticLog::isEnabled() const { return settings_.boolForKey(switchKey); }

void DiagnosticLog::log(std::string_view message) {
    if (!isEnabled()) return;
    queue_.async([this, m = std::string(message)] { record(m); });
}

void DiagnosticLog::setEnabled(bool enabled) {
    settings_.set(switchKey, enabled);
    if (!enabled) queue_.sync([this] { clear(); });
}

std::string DiagnosticLog::timestamp(WallTime t) {
    auto secs = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

void DiagnosticLog::record(const std::string& message) {
    // The switch may have gone off after this line was queued; a line that
    // arrives after the file was cleared must not bring it back.
    if (!isEnabled()) return;
    // Escaped before redaction, so a name with a line break is redacted whole
    // and cannot start a forged line.
    std::string line =
        "[" + timestamp(time_.wallNow()) + "] " + DiagnosticRedactor::redact(escapeControlCharacters(message)) + "\n";
    options_.echo(line);
    (void)append(line);  // a failed write loses only this line
}

std::error_code DiagnosticLog::append(const std::string& line) {
    auto path = sessionLogURL();
    if (auto ec = makeDirectories(path.parent_path(), 0700)) return ec;
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) >= sizeCap) {
        ::unlink(path.c_str());
    }
    // Never follows a link planted at the path. A file made here gets 0600
    // explicitly: a restrictive umask would otherwise leave the owner a file
    // it cannot append to.
    bool created = true;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return {errno, std::generic_category()};
    if (created && ::fchmod(fd, 0600) != 0) {
        std::error_code ec(errno, std::generic_category());
        ::close(fd);
        return ec;
    }
    const char* p = line.data();
    std::size_t left = line.size();
    std::error_code result;
    while (left > 0) {
        auto n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = {errno, std::generic_category()};
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && !result) result = {errno, std::generic_category()};
    return result;
}

void DiagnosticLog::clear() {
    std::error_code ec;
    fs::remove(sessionLogURL(), ec);
}

namespace {
// The log file opened for reading as the append opens it: a link or anything
// but a plain file at the path is refused. -1 when refused or missing.
int openLogForReading(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

bool DiagnosticLog::hasEntries() const {
    int fd = openLogForReading(sessionLogURL());
    if (fd < 0) return false;
    struct stat st{};
    bool has = ::fstat(fd, &st) == 0 && st.st_size > 0;
    ::close(fd);
    return has;
}

std::error_code DiagnosticLog::writeReport(const fs::path& destination) const {
    std::string log;
    if (int fd = openLogForReading(sessionLogURL()); fd >= 0) {
        char buffer[65536];
        for (;;) {
            auto n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // An unreadable log gives an empty log part, not half of one.
                if (n < 0) log.clear();
                break;
            }
            log.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    std::string text = "Sundervale diagnostic report\nGenerated: " + timestamp(time_.wallNow()) + "\nApp: " +
                       options_.version + " (" + options_.build + ")\nLinux: " + osDescription() +
                       "\nLogging: user enabled; no automatic upload\n" + log;
    auto redacted = DiagnosticRedactor::redact(text);
    auto dir = destination.parent_path();
    if (dir.empty()) dir = ".";
    return writeFileAtomically(dir / destination.filename(), redacted, 0600);
}

}  // namespace sv::diagnostics
