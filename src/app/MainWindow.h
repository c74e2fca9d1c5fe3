#pragma once
// The one main window: made on first demand at 820x640 (at least 780x620),
// titled "Sundervale" and centred once; closing it only hides it, and every
// later request shows the same window again, where the user left it. It has a
// taskbar entry only when the presentation asks for one.

#include <QQuickView>
#include <memory>

namespace sv::ui {
class UiEngine;
}

namespace sv::app {

class MainWindow {
  public:
    static constexpr int width = 820;
    static constexpr int height = 640;
    static constexpr int minimumWidth = 780;
    static constexpr int minimumHeight = 620;

    explicit MainWindow(ui::UiEngine& ui);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the window if there is none yet, shows it, brings it to the front
    // and asks for the keyboard focus.
    void present();
    // None until the first present().
    QQuickView* window() const { return view_.get(); }

    // Whether the window has an entry in the taskbar (the presentation as a
    // window of its own), or none (the tray and the background presentations).
    void setTaskbarEntry(bool entry);
    bool taskbarEntry() const { return taskbarEntry_; }

  private:
    void applyTaskbarEntry();

    ui::UiEngine& ui_;
    std::unique_ptr<QQuickView> view_;
    bool taskbarEntry_ = false;
};

}  // namespace sv::app
