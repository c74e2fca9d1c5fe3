#pragma once
// The login item as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<application id>.desktop. The entry starts the
// running program (its absolute path) with one marker argument, so that the
// application can tell a launch at login from one by the user.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/loginitem/LoginItemService.h"

namespace sv::loginitem {

class XdgAutostartLoginItem final : public LoginItemService {
  public:
    static constexpr const char* applicationID = "com.hollowick.sundervale";
    // The only command-line argument the application takes.
    static constexpr const char* launchedAtLoginArgument = "--launched-at-login";

    struct Options {
        // The autostart folder; empty: $XDG_CONFIG_HOME/autostart (~/.config when unset).
        std::filesystem::path autostartDirectory;
        // The program the entry starts; empty: the running program.
        std::filesystem::path executable;
        std::string applicationID = XdgAutostartLoginItem::applicationID;
        std::string name = "Sundervale";
        // Where a bare program name in an entry is looked for; none: $PATH.
        std::optional<std::string> searchPath;
    };

    XdgAutostartLoginItem();
    explicit XdgAutostartLoginItem(Options options);

    // enabled: the entry exists as a regular file and a desktop would start
    // it: not hidden, not switched off with X-GNOME-Autostart-enabled=false,
    // and its program (and TryExec's) can be found and run.
    LoginItemStatus status() override;
    // Writes the entry atomically with mode 0600; refuses a symbolic link in
    // its place.
    void registerItem() override;
    // Removes the entry (a missing one is fine); refuses a symbolic link.
    void unregisterItem() override;

    std::filesystem::path entryPath() const;
    // The entry's contents for `executable`.
    static std::string entryContents(const std::filesystem::path& executable, std::string_view name);
    // One argument of an Exec line, quoted and escaped by the Desktop Entry rules.
    static std::string quoteExecArgument(std::string_view argument);
    // True when argv holds the marker argument.
    static bool launchedAtLogin(int argc, const char* const* argv);
    // The absolute path of the program a process runs, read from its
    // /proc/<pid>/exe link: where it was installed, or the build tree's program
    // for a run from there. When an upgrade has replaced the file since the
    // process started, the path that now holds the new program. Empty when
    // it cannot be read or the program was removed.
    static std::filesystem::path runningProgram(const std::filesystem::path& exeLink = "/proc/self/exe");

  private:
    bool startsAtLogin(const std::string& contents) const;
    std::string searchPath() const;
    std::filesystem::path directory() const;
    std::filesystem::path executable() const;
    Options options_;
};

}  // namespace sv::loginitem
