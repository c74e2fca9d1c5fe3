/*
 * Creates folders, replaces and reads whole files with POSIX calls, and finds the user's config
 * and data folders. Failures come back as error codes holding errno, and an empty code means
 * success. The folder lookups return paths without creating them, so a caller runs makeDirectories
 * before writing there.
 */
#include "core/FileUtil.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace sv {

namespace fs = std::filesystem;

std::error_code makeDirectories(const fs::path& dir, unsigned mode) {
    if (dir.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    // The recursion stops at an empty parent or at the root, which is its own parent.
    if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
        if (auto e = makeDirectories(parent, mode)) return e;
    }
    // Another process may create the folder after the check above, so EEXIST is accepted; the next
    // check rejects a plain file of that name.
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    if (!fs::is_directory(dir, ec)) return std::make_error_code(std::errc::not_a_directory);
    return {};
}

std::error_code writeFileAtomically(const fs::path& file, std::string_view contents, unsigned mode) {
    auto dir = file.parent_path();
    std::random_device rd;
    // The temporary file sits beside the target because rename cannot cross file systems.
    auto tmp = dir / ("." + file.filename().string() + "." + std::to_string(rd()) + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return {errno, std::generic_category()};
    // Takes errno by value, before close and unlink can change it.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::error_code(err, std::generic_category());
    };
    // The umask may have narrowed the mode; it must be exactly `mode`.
    if (::fchmod(fd, mode) != 0) return fail(errno);
    const char* p = contents.data();
    std::size_t left = contents.size();
    // A write may be short: if 4096 of 10000 bytes go out, the loop continues with 5904.
    while (left > 0) {
        auto n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return {errno, std::generic_category()};
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return {err, std::generic_category()};
    }
    // The new file is already in place here, so a failed folder sync is not reported.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::error_code readWholeFile(const fs::path& file, std::string& contents) {
    contents.clear();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    char buffer[16384];
    for (;;) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            // Drops the part already read, so an error never comes with partial contents.
            contents.clear();
            return {errno, std::generic_category()};
        }
        contents.append(buffer, static_cast<std::size_t>(n));
    }
}

bool isExecutableFile(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

namespace {
fs::path homeDir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}
fs::path fromEnv(const char* var, const char* fallback) {
    // A relative or empty value is ignored in favour of the fallback under the home folder.
    if (const char* v = std::getenv(var); v && *v == '/') return v;
    return homeDir() / fallback;
}
}  // namespace

fs::path configHome() {
    return fromEnv("XDG_CONFIG_HOME", ".config");
}
fs::path dataHome() {
    return fromEnv("XDG_DATA_HOME", ".local/share");
}

}  // namespace sv
