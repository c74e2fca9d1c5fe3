#include "app/SessionRestart.h"

#include <QFile>
#include <QGuiApplication>
#include <QStringList>

#include "platform/loginitem/XdgAutostartLoginItem.h"

namespace sv::app {

SessionRestart::SessionRestart(bool launchedAtLogin) {
    // Qt proposes its command afresh before each save and sends it after the
    // signals: a save of the whole session emits both, a local or a global one
    // only one of them.
    auto keep = [launchedAtLogin](QSessionManager& manager) { apply(manager, launchedAtLogin); };
    connections_.push_back(
        QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, qGuiApp, keep, Qt::DirectConnection));
    connections_.push_back(
        QObject::connect(qGuiApp, &QGuiApplication::saveStateRequest, qGuiApp, keep, Qt::DirectConnection));
}

SessionRestart::~SessionRestart() {
    for (auto& c : connections_) QObject::disconnect(c);
}

void SessionRestart::apply(QSessionManager& manager, bool launchedAtLogin) {
    manager.setRestartHint(launchedAtLogin ? QSessionManager::RestartNever
                                           : QSessionManager::RestartIfRunning);
    // Qt's command is argv[0] and Qt's session id, never our arguments, so
    // not the login marker either. argv[0] may be relative to a folder the
    // session manager does not start it in.
    QStringList command = manager.restartCommand();
    auto program = loginitem::XdgAutostartLoginItem::runningProgram();
    if (!command.isEmpty() && !program.empty()) command.front() = QFile::decodeName(program.c_str());
    manager.setRestartCommand(command);
}

}  // namespace sv::app
