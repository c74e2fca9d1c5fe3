/*
 * Gives each test a fresh QML engine: SetUp routes the engine's warnings into warnings_, then
 * exposes the fakes under fixed names, so a test can load a view, drive it through them and
 * inspect warnings_. A derived fixture that overrides SetUp must call this one first.
 */
#pragma once
// One QML engine with every view's stand-in adapters exposed, and the
// engine's warnings collected instead of printed.

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QStringList>

#include "qt/FakeAdapters.h"
#include "ui/UiEngine.h"

namespace sv::testing {

class ViewFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        engine_.engine().setOutputWarningsToStandardError(false);
        QObject::connect(&engine_.engine(), &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const auto& w : list) warnings_ << w.toString();
        });
        // These strings are the names QML uses, so renaming one breaks the views that refer to it.
        engine_.expose("controller", &controller_);
        engine_.expose("panelState", &panel_);
        engine_.expose("updates", &updates_);
        engine_.expose("setup", &setup_);
        engine_.expose("settings", &settings_);
    }

    ui::UiEngine engine_;
    FakeController controller_;
    FakePanelState panel_;
    FakeUpdates updates_;
    FakeSetup setup_;
    FakeSettings settings_;
    QStringList warnings_;
};

}  // namespace sv::testing
