#pragma once
// What the desktop's session manager hears at each save of the session. An
// ordinary launch is to be started again at the next login, as an ordinary
// launch with its window; a launch by the login item is never to be restarted,
// since the login item starts it again: a restored copy besides would come
// back as an ordinary launch and open the window that a login keeps closed.

#include <QMetaObject>
#include <QSessionManager>
#include <vector>

namespace sv::app {

class SessionRestart {
  public:
    // GUI thread, after the QGuiApplication is made; in force while it lives.
    explicit SessionRestart(bool launchedAtLogin);
    ~SessionRestart();
    SessionRestart(const SessionRestart&) = delete;
    SessionRestart& operator=(const SessionRestart&) = delete;

    // The restart hint and command of this launch on `manager`, in place of
    // the ones Qt proposes: the same command, started through the running
    // program's absolute path.
    static void apply(QSessionManager& manager, bool launchedAtLogin);

  private:
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace sv::app
