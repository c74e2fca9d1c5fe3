#include "netdiag/NetworkSettingsLauncher.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/FileUtil.h"

extern char** environ;

namespace sv::netdiag {

const std::vector<SettingsTool>& networkSettingsTools() {
    static const std::vector<SettingsTool> tools = {
        {"gnome-control-center", {"network"}},
        {"systemsettings", {"kcm_networkmanagement"}},
        {"systemsettings5", {"kcm_networkmanagement"}},
        {"cinnamon-settings", {"network"}},
        {"nm-connection-editor", {}},
    };
    return tools;
}

SettingsTool findSettingsTool(std::string_view searchPath, const std::vector<SettingsTool>& tools) {
    std::vector<std::string_view> folders;
    while (true) {
        auto colon = searchPath.find(':');
        auto folder = searchPath.substr(0, colon);
        // A relative entry (or an empty one, meaning the current folder) would
        // run whatever the current folder holds.
        if (!folder.empty() && folder.front() == '/') folders.push_back(folder);
        if (colon == std::string_view::npos) break;
        searchPath.remove_prefix(colon + 1);
    }
    // Tools are the outer loop, so list order beats folder order: an earlier tool in the last
    // folder wins over a later tool in the first.
    for (auto& tool : tools) {
        for (auto folder : folders) {
            std::string candidate(folder);
            if (candidate.back() != '/') candidate += '/';
            candidate += tool.program;
            if (isExecutableFile(candidate)) return {candidate, tool.arguments};
        }
    }
    return {};
}

SettingsTool findNetworkSettingsTool(std::string_view searchPath) {
    return findSettingsTool(searchPath, networkSettingsTools());
}

bool launchNetworkSettings(std::string_view searchPath) {
    return launchSettingsTool(findNetworkSettingsTool(searchPath));
}

bool launchSettingsTool(const SettingsTool& tool) {
    if (tool.program.empty()) return false;
    std::vector<std::string> argvStore;
    argvStore.push_back(tool.program);
    argvStore.insert(argvStore.end(), tool.arguments.begin(), tool.arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once argvStore is complete, since growing it could move the strings
    // and leave them dangling.
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Everything the children need is prepared above: between fork and exec
    // only async-signal-safe calls are made. The middle child exits at once,
    // so the tool is not our child and leaves no zombie behind.
    pid_t middle = fork();
    if (middle < 0) return false;
    if (middle == 0) {
        setsid();
        pid_t tool = fork();
        if (tool == 0) {
            int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, STDIN_FILENO);
                // If stdin was closed, open may itself return descriptor 0, which must then stay
                // open.
                if (devnull != STDIN_FILENO) close(devnull);
            }
            execve(argv[0], argv.data(), environ);
            // _exit skips the exit handlers and stdio buffers copied from the parent.
            _exit(127);
        }
        _exit(tool < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace sv::netdiag
