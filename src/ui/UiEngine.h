#pragma once
// The one QML engine of the application: our views, the symbol icon set, the
// controls style, Return pressing buttons as Space does, and the adapters
// every view reads (as context properties).
// Main windows and the tray popup share it.

#include <QObject>
#include <QQmlEngine>
#include <QUrl>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sv::ui {

class UiEngine {
  public:
    UiEngine();
    ~UiEngine();
    UiEngine(const UiEngine&) = delete;
    UiEngine& operator=(const UiEngine&) = delete;

    QQmlEngine& engine() { return *engine_; }
    // Makes `object` visible to every view under `name` (the engine does not own it).
    void expose(const QString& name, QObject* object);

    // The URL of one of our views by file name, "Workspace.qml".
    static QUrl view(const QString& file);
    // Every view file we ship (for the test that loads each one).
    static std::vector<QString> viewFiles();
    // Picks the controls style; call before the first engine is made.
    static void chooseStyle();

  private:
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QObject> returnKeys_;
};

}  // namespace sv::ui
