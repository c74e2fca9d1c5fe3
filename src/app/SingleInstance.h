#pragma once
// One running application per user and X display. The first launch holds a
// lock file and listens on a Unix socket beside it in $XDG_RUNTIME_DIR; a later
// launch finds the lock taken, asks the first one to reopen its window through
// the socket and exits, so two controllers never fight over the device. The
// request says whether the asker was started at login. Only peers of the same
// user are heard or believed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/Executor.h"

namespace sv::app {

struct InstancePaths {
    std::filesystem::path lock;
    std::filesystem::path socket;

    // In $XDG_RUNTIME_DIR (or a private folder in /tmp for this user when it is
    // unset), named after the display. Empty with `error` set when no folder
    // that only this user can write is available.
    static std::optional<InstancePaths> forDisplay(const std::string& display, std::string& error);

    // The X server a display name reaches, as a file name: ":1", ":1.0",
    // "unix:1" and "unix/:1" are all ":1" (the screen does not matter: one
    // server, one instance); "Host:1" and "host:1.2" are "host:1". Names that
    // libxcb could not use are refused with `error` set.
    static std::optional<std::string> displayKey(const std::string& display, std::string& error);
};

class SingleInstance {
  public:
    // Becomes the one instance when nobody holds the lock; null when another
    // process does (`error` stays empty) or the lock cannot be made (`error`
    // says why). `main` runs the listener and the reopen callback.
    static std::unique_ptr<SingleInstance> acquire(Executor& main, const InstancePaths& paths,
                                                   std::string& error);

    // The second launch's side: asks the instance that holds the lock to reopen,
    // telling it whether this launch is one at login. True once it has
    // confirmed; false (with `error`) when no instance of this user answered
    // within `timeout`.
    static bool askToReopen(const InstancePaths& paths, bool launchedAtLogin,
                            std::chrono::milliseconds timeout, std::string& error);

    // Called on the main executor for every reopen request, with whether the
    // asker was launched at login.
    void onReopen(std::function<void(bool launchedAtLogin)> handler);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    struct State;

  private:
    explicit SingleInstance(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace sv::app
