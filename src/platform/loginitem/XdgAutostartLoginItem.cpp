#include "platform/loginitem/XdgAutostartLoginItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/FileUtil.h"
#include "core/Text.h"

namespace sv::loginitem {

namespace fs = std::filesystem;

namespace {

std::string errorText(int code) {
    return std::error_code(code, std::generic_category()).message();
}

bool isLink(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A value of the key-file format: backslash and the white-space controls escaped.
std::string escapeValue(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// True when the [Desktop Entry] group says Hidden=true.
bool entryIsHidden(const std::string& contents) {
    std::istringstream in(contents);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto key = line.substr(0, eq);
        auto value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (key == "Hidden") return value == "true";
    }
    return false;
}

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem() : XdgAutostartLoginItem(Options{}) {}

XdgAutostartLoginItem::XdgAutostartLoginItem(Options options) : options_(std::move(options)) {}

fs::path XdgAutostartLoginItem::directory() const {
    if (!options_.autostartDirectory.empty()) return options_.autostartDirectory;
    return configHome() / "autostart";
}

fs::path XdgAutostartLoginItem::entryPath() const {
    return directory() / (options_.applicationID + ".desktop");
}

fs::path XdgAutostartLoginItem::executable() const {
    if (!options_.executable.empty()) return options_.executable;
    return runningProgram();
}

fs::path XdgAutostartLoginItem::runningProgram(const fs::path& exeLink) {
    std::error_code ec;
    auto program = fs::read_symlink(exeLink, ec);
    if (ec) return {};
    // The kernel marks a program file unlinked since the start this way; a
    // package upgrade does that, and puts the new program at the same path.
    constexpr std::string_view unlinked = " (deleted)";
    auto text = program.string();
    if (text.ends_with(unlinked) && !fs::exists(program, ec)) {
        program = text.substr(0, text.size() - unlinked.size());
        if (!fs::is_regular_file(program, ec)) return {};
    }
    return program;
}

std::string XdgAutostartLoginItem::quoteExecArgument(std::string_view argument) {
    // Quoted whole; inside the quotes ", `, $ and \ take a backslash, and a
    // literal % is doubled so it is not read as a field code.
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

std::string XdgAutostartLoginItem::entryContents(const fs::path& executable, std::string_view name) {
    std::string exec = quoteExecArgument(executable.string()) + " " + launchedAtLoginArgument;
    std::string out;
    out += "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Version=1.5\n";
    out += "Name=" + escapeValue(name) + "\n";
    out += "Exec=" + escapeValue(exec) + "\n";
    out += "Terminal=false\n";
    out += "X-GNOME-Autostart-enabled=true\n";
    return out;
}

bool XdgAutostartLoginItem::launchedAtLogin(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], launchedAtLoginArgument) == 0) return true;
    return false;
}

LoginItemStatus XdgAutostartLoginItem::status() {
    auto path = entryPath();
    // Read without following a link: a link in our place is not our entry.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return LoginItemStatus::notRegistered;
    struct stat st {};
    std::string contents;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 1 << 20) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            contents.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return entryIsHidden(contents) ? LoginItemStatus::notRegistered : LoginItemStatus::enabled;
    }
    ::close(fd);
    return LoginItemStatus::notRegistered;
}

void XdgAutostartLoginItem::registerItem() {
    auto program = executable();
    if (program.empty() || !program.is_absolute())
        throw LoginItemError(tr("The location of the running program could not be determined."));
    auto dir = directory();
    if (auto ec = makeDirectories(dir, 0700))
        throw LoginItemError(formatText(tr("Could not create %@: %@"), dir.string(), ec.message()));
    auto path = entryPath();
    if (isLink(path))
        throw LoginItemError(formatText(tr("%@ is a symbolic link; it was left as it is."), path.string()));
    if (auto ec = writeFileAtomically(path, entryContents(program, options_.name), 0600))
        throw LoginItemError(formatText(tr("Could not write %@: %@"), path.string(), ec.message()));
}

void XdgAutostartLoginItem::unregisterItem() {
    auto path = entryPath();
    if (isLink(path))
        throw LoginItemError(formatText(tr("%@ is a symbolic link; it was left as it is."), path.string()));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw LoginItemError(formatText(tr("Could not remove %@: %@"), path.string(), errorText(errno)));
}

}  // namespace sv::loginitem
