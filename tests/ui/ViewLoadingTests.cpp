// Every view we ship is loaded and shown once: a missing QML module, a typo in
// a type or a binding to a property no adapter has only shows at run time.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <cstdlib>
#include <memory>

#include "qt/FakeAdapters.h"
#include "qt/OutsideText.h"
#include "qt/QtTest.h"
#include "qt/ViewFixture.h"
#include "ui/UiEngine.h"

using namespace sv;
using namespace sv::testing;

namespace {

class ViewTest : public ViewFixture {
  protected:
    // One of our views on screen at `size`; null, with the failure reported, when it cannot be.
    std::unique_ptr<QQuickView> show(const QString& file, QSize size) {
        auto view = std::make_unique<QQuickView>(&engine_.engine(), nullptr);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(size);
        view->setSource(ui::UiEngine::view(file));
        for (const auto& e : view->errors()) ADD_FAILURE() << e.toString().toStdString();
        if (!view->rootObject()) {
            ADD_FAILURE() << "no root object";
            return nullptr;
        }
        view->show();
        if (!processUntil([&] { return view->isExposed(); })) {
            ADD_FAILURE() << "never shown";
            return nullptr;
        }
        QCoreApplication::processEvents();
        return view;
    }
};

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

// Files that are no view of their own, loaded through the others: the theme
// (a singleton) and the hover help (a pop-up).
bool isView(const QString& file) {
    return file != "Theme.qml" && file != "PlainToolTip.qml";
}

TEST_F(ViewTest, EveryViewLoadsAndShowsWithoutAWarning) {
    SV_REQUIRE_QT_X();
    auto files = ui::UiEngine::viewFiles();
    ASSERT_GE(files.size(), 10u);
    for (const auto& file : files) {
        if (!isView(file)) continue;
        SCOPED_TRACE(file.toStdString());
        auto view = show(file, {820, 640});
        ASSERT_TRUE(view);
        expectPlainTextOnly(view->rootObject(), file);
        // For a look at the views with the fakes' state: SV_VIEW_SHOTS=folder.
        if (const char* shots = std::getenv("SV_VIEW_SHOTS"))
            view->grabWindow().save(QString::fromLocal8Bit(shots) + "/" +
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

// Pop-up rows and hover help exist only once opened: every view with hostile
// names in its pickers and hover help, each list opened and each help shown.
TEST_F(ViewTest, EveryListAndHoverHelpShowsHostileNamesAsGiven) {
    SV_REQUIRE_QT_X();
    const auto names = hostileNames();
    controller_.targetTitles = QStringList{"USB (wired)"} + names;
    controller_.selectedTarget = 1;
    controller_.status = names.join(" ");
    settings_.connectionTitles = QStringList{"USB (wired)"} + names;
    settings_.connectionIndex = 2;
    for (auto& row : settings_.permissionRows) {
        auto map = row.toMap();
        map["showsGrant"] = true;
        map["needsAttention"] = true;
        map["grantToolTip"] = names[0];
        row = map;
    }
    int lists = 0;
    int helps = 0;
    for (const auto& file : ui::UiEngine::viewFiles()) {
        if (!isView(file)) continue;
        SCOPED_TRACE(file.toStdString());
        // Tall enough that every control is on screen for the pointer.
        auto view = show(file, {820, 2400});
        ASSERT_TRUE(view);
        lists += checkEveryList(*view, view->rootObject());
        helps += checkEveryToolTip(*view, view->rootObject());
        expectNoNameAsMarkup(*view, names);
        expectPlainTextOnly(view->contentItem(), file);
        EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
        warnings_.clear();
    }
    // The connection pickers (help page, setup guide, settings) and the quality
    // and presentation pickers; the settings gear, the display-layout row and
    // each "Grant…" button.
    EXPECT_GE(lists, 6);
    EXPECT_GE(helps, 4);
}

// The hover help of each kind of control, with each hostile text.
TEST_F(ViewTest, HoverHelpShowsItsTextAsGiven) {
    SV_REQUIRE_QT_X();
    struct Kind {
        const char* qml;
        const char* property;
        const char* owner;  // the control under the pointer; the whole item when empty
    } kinds[] = {
        {"BorderlessButton { symbol: \"gearshape\" }", "toolTip", ""},
        {"FormRow { label: \"Row\"; width: 300 }", "toolTip", ""},
        {"PermissionRow { width: 400 }", "row", "grant_screenRecording"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.qml);
        for (const auto& name : hostileNames()) {
            QQuickView view(&engine_.engine(), nullptr);
            view.resize(600, 400);
            QQmlComponent component(&engine_.engine());
            component.setData(QByteArray("import QtQuick\n") + kind.qml,
                              ui::UiEngine::view("HoverProbe.qml"));
            std::unique_ptr<QObject> made(component.create());
            ASSERT_TRUE(made) << component.errorString().toStdString();
            auto* item = qobject_cast<QQuickItem*>(made.get());
            ASSERT_TRUE(item);
            item->setParentItem(view.contentItem());
            item->setY(200);
            if (QString(kind.property) == "row")
                item->setProperty("row", QVariantMap{{"kind", "screenRecording"},
                                                     {"title", "Screen Recording"},
                                                     {"showsGrant", true},
                                                     {"grantToolTip", name}});
            else
                item->setProperty(kind.property, name);
            view.show();
            ASSERT_TRUE(processUntil([&] { return view.isExposed(); }));
            auto* owner = *kind.owner ? findItem(item, kind.owner) : item;
            ASSERT_TRUE(owner);
            checkHoverHelp(view, owner, name);
        }
    }
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join("\n").toStdString();
}

}  // namespace
