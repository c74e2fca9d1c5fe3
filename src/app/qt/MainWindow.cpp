/*
 * Builds the QML main window lazily and keeps it for the life of its owner. present() creates and
 * places the view on the first call only; the view turns a close request into a hide, so later
 * calls find the same object and just show, raise and activate it.
 */
#include "app/qt/MainWindow.h"

#include <QGuiApplication>
#include <QScreen>

#include "core/Text.h"
#include "ui/UiEngine.h"

namespace sv::app {

namespace {

// Closing only hides: the native window, its place and its size stay.
class MainWindowView final : public QQuickView {
  public:
    using QQuickView::QQuickView;

  protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::Close) {
            e->ignore();
            hide();
            // Returning true without calling the base class keeps QQuickView from handling the
            // close itself.
            return true;
        }
        return QQuickView::event(e);
    }
};

}  // namespace

MainWindow::MainWindow(ui::UiEngine& ui) : ui_(ui) {}

MainWindow::~MainWindow() = default;

void MainWindow::present() {
    if (!view_) {
        view_ = std::make_unique<MainWindowView>(&ui_.engine(), nullptr);
        view_->setTitle(QString::fromStdString(tr("Sundervale")));
        view_->setColor(QColor(0xec, 0xec, 0xec));
        view_->setResizeMode(QQuickView::SizeRootObjectToView);
        view_->setSource(ui::UiEngine::view(QStringLiteral("MainWindowContent.qml")));
        view_->resize(width, height);
        view_->setMinimumSize(QSize(minimumWidth, minimumHeight));
        if (auto* screen = QGuiApplication::primaryScreen()) {
            auto area = screen->availableGeometry();
            // Half the size is taken off the centre: for 820x640 the top left corner lies 410 left
            // of it and 320 above.
            view_->setPosition(area.center() - QPoint(width / 2, height / 2));
        }
    }
    view_->show();
    view_->raise();
    view_->requestActivate();
}

}  // namespace sv::app
