#include "platform/loginitem/XdgAutostartLoginItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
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
    // lstat looks at the link itself. A missing path is not a link, so a first registration goes
    // ahead.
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

// The keys of the [Desktop Entry] group, values unescaped; a later line with
// the same key wins.
std::map<std::string, std::string> mainGroup(const std::string& contents) {
    std::map<std::string, std::string> keys;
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
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] != '\\' || i + 1 == value.size()) {
                unescaped += value[i];
                continue;
            }
            switch (char c = value[++i]) {
                case 's':
                    unescaped += ' ';
                    break;
                case 'n':
                    unescaped += '\n';
                    break;
                case 't':
                    unescaped += '\t';
                    break;
                case 'r':
                    unescaped += '\r';
                    break;
                case '\\':
                    unescaped += '\\';
                    break;
                default:
                    unescaped += '\\';
                    unescaped += c;
            }
        }
        keys[key] = unescaped;
    }
    return keys;
}

// A boolean as desktops read it: "true"/"1" or "false"/"0", trailing white
// space ignored; anything else is no answer.
std::optional<bool> booleanValue(const std::map<std::string, std::string>& keys, const std::string& key) {
    auto it = keys.find(key);
    if (it == keys.end()) return std::nullopt;
    std::string value = it->second;
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    if (value == "true" || value == "1") return true;
    if (value == "false" || value == "0") return false;
    return std::nullopt;
}

// The program of an Exec line: its first argument, with the quoting of the
// Desktop Entry rules (and the shell's single quotes and backslashes, which
// desktops accept too) taken off and "%%" read as "%".
std::string execProgram(std::string_view exec) {
    std::size_t i = 0;
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
    std::string program;
    for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) {
        char c = exec[i];
        if (c == '"') {
            for (++i; i < exec.size() && exec[i] != '"'; ++i) {
                if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
                program += exec[i];
            }
        } else if (c == '\'') {
            for (++i; i < exec.size() && exec[i] != '\''; ++i) program += exec[i];
        } else if (c == '\\' && i + 1 < exec.size()) {
            program += exec[++i];
        } else {
            program += c;
        }
    }
    std::string out;
    for (std::size_t j = 0; j < program.size(); ++j) {
        out += program[j];
        if (program[j] == '%' && j + 1 < program.size() && program[j + 1] == '%') ++j;
    }
    return out;
}

// Whether a desktop would find the program: a path as it stands, a bare name
// in one of the search path's folders (an empty one is the current folder).
bool programExists(const std::string& program, const std::string& searchPath) {
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return isExecutableFile(program);
    std::size_t start = 0;
    for (;;) {
        auto end = searchPath.find(':', start);
        auto folder = searchPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (isExecutableFile(fs::path(folder.empty() ? "." : folder) / program)) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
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
    // For example, 50% $x becomes "50%% \$x", outer quotes included.
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

std::string XdgAutostartLoginItem::entryContents(const fs::path& executable, std::string_view name) {
    // Two layers are needed: quoting for the Exec syntax here, then escapeValue() for the key
    // file. One backslash in the path is thus written as four. The argument stays outside the
    // quotes to be an argument of its own.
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
    // Starts at 1 because argv[0] is the program's name.
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], launchedAtLoginArgument) == 0) return true;
    return false;
}

std::string XdgAutostartLoginItem::searchPath() const {
    if (options_.searchPath) return *options_.searchPath;
    if (const char* path = std::getenv("PATH")) return path;
    std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
    ::confstr(_CS_PATH, fallback.data(), fallback.size());
    fallback.resize(std::strlen(fallback.c_str()));
    return fallback;
}

bool XdgAutostartLoginItem::startsAtLogin(const std::string& contents) const {
    auto keys = mainGroup(contents);
    // Hidden: deleted as far as the session is concerned; the GNOME key is how
    // GNOME's own tools switch an entry off. A program that is gone cannot be
    // started (nor can one named by TryExec).
    if (booleanValue(keys, "Hidden") == true) return false;
    if (booleanValue(keys, "X-GNOME-Autostart-enabled") == false) return false;
    auto path = searchPath();
    if (auto tryExec = keys.find("TryExec"); tryExec != keys.end() && !programExists(tryExec->second, path))
        return false;
    auto exec = keys.find("Exec");
    return exec != keys.end() && programExists(execProgram(exec->second), path);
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
        return startsAtLogin(contents) ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
    }
    ::close(fd);
    return LoginItemStatus::notRegistered;
}

void XdgAutostartLoginItem::registerItem() {
    // Checked before anything is created: the entry is used at login, where a relative path would
    // have no known starting point.
    auto program = executable();
    if (program.empty() || !program.is_absolute())
        throw LoginItemError(tr("The location of the running program could not be determined."));
    auto dir = directory();
    if (auto ec = makeDirectories(dir, 0700))
        throw LoginItemError(formatText(tr("Could not create %@: %@"), dir.string(), ec.message()));
    auto path = entryPath();
    if (isLink(path))
        throw LoginItemError(formatText(tr("%@ is a symbolic link; it was left as it is."), path.string()));
    // Replaces the whole entry. The new contents have no Hidden key, so registering also enables
    // an entry that was hidden.
    if (auto ec = writeFileAtomically(path, entryContents(program, options_.name), 0600))
        throw LoginItemError(formatText(tr("Could not write %@: %@"), path.string(), ec.message()));
}

void XdgAutostartLoginItem::unregisterItem() {
    auto path = entryPath();
    if (isLink(path))
        throw LoginItemError(formatText(tr("%@ is a symbolic link; it was left as it is."), path.string()));
    // ENOENT is let through, so unregistering twice succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw LoginItemError(formatText(tr("Could not remove %@: %@"), path.string(), errorText(errno)));
}

}  // namespace sv::loginitem
