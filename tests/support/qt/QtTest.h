#pragma once
// Helpers for tests that run Qt on the private X server: the test binary's
// main (QtTestMain.cpp) makes one QApplication on it before any test runs.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QQuickItem>
#include <chrono>
#include <functional>

namespace sv::testing {

// True when the tests run on a real X server (false: Qt's offscreen platform).
bool qtOnX();

// Runs the event loop until `done` holds or `timeout` passes; returns `done()`.
inline bool processUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Outside a running event loop Qt keeps deleteLater() for later still.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// The item named `name` under `from`. Items made by a Repeater have no QObject
// parent, so this walks the item tree rather than findChild().
inline QQuickItem* findItem(QQuickItem* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return from;
    for (auto* child : from->childItems())
        if (auto* found = findItem(child, name)) return found;
    return nullptr;
}

}  // namespace sv::testing

#define SV_REQUIRE_QT_X()                                                          \
    do {                                                                           \
        if (!::sv::testing::qtOnX()) GTEST_SKIP() << "no private X server for Qt"; \
    } while (0)
