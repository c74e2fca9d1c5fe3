// Every view we ship is loaded and shown once: a missing QML module, a typo in
// a type or a binding to a property no adapter has only shows at run time.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <cstdlib>

#include "qt/FakeAdapters.h"
#include "qt/ViewFixture.h"
#include "qt/QtTest.h"
#include "ui/UiEngine.h"

using namespace sv;
using namespace sv::testing;

namespace {

using ViewTest = ViewFixture;

// Texts from outside (device names, status texts) must never be read as markup.
void expectPlainTextOnly(QQuickItem* item, const QString& file) {
    const auto name = QString::fromLatin1(item->metaObject()->className());
    if (name == "QQuickText" || name == "QQuickTextEdit") {
        // 0: Text.PlainText / TextEdit.PlainText
        EXPECT_EQ(item->property("textFormat").toInt(), 0)
            << file.toStdString() << ": a text shown as " << item->property("textFormat").toInt() << ": "
            << item->property("text").toString().toStdString();
    }
    for (auto* child : item->childItems()) expectPlainTextOnly(child, file);
}

TEST_F(ViewTest, EveryViewLoadsAndShowsWithoutAWarning) {
    SV_REQUIRE_QT_X();
    auto files = ui::UiEngine::viewFiles();
    ASSERT_GE(files.size(), 10u);
    for (const auto& file : files) {
        if (file == "Theme.qml") continue;  // a singleton, loaded through the others
        SCOPED_TRACE(file.toStdString());
        QQuickView view(&engine_.engine(), nullptr);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(820, 640);
        view.setSource(ui::UiEngine::view(file));
        for (const auto& e : view.errors()) ADD_FAILURE() << e.toString().toStdString();
        ASSERT_TRUE(view.rootObject()) << "no root object";
        view.show();
        ASSERT_TRUE(processUntil([&] { return view.isExposed(); }));
        QCoreApplication::processEvents();
        expectPlainTextOnly(view.rootObject(), file);
        // For a look at the views with the fakes' state: SV_VIEW_SHOTS=folder.
        if (const char* shots = std::getenv("SV_VIEW_SHOTS"))
            view.grabWindow().save(QString::fromLocal8Bit(shots) + "/" +
                                   QString(file).replace(".qml", ".png"));
        EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
        warnings_.clear();
    }
}

TEST_F(ViewTest, OutsideTextIsShownAsPlainText) {
    SV_REQUIRE_QT_X();
    panel_.showFailure = true;
    controller_.status = "Failed: <b>bold</b> <a href='x'>link</a>";
    QQuickView view(&engine_.engine(), nullptr);
    view.setSource(ui::UiEngine::view("ConnectionPanel.qml"));
    ASSERT_TRUE(view.rootObject());
    auto* failure = view.rootObject()->findChild<QQuickItem*>("failureText");
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->property("text").toString(), controller_.status);
    EXPECT_EQ(failure->property("textFormat").toInt(), 0);
}

}  // namespace
