#pragma once
// Names a device or a network can carry that a careless view would read as
// markup, and the checks that a view shows them as given: every pop-up list
// opened, every hover help shown, each text item holding the characters as
// they came, as plain text.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QTest>
#include <vector>

#include "qt/QtTest.h"

namespace sv::testing {

// An image (which crashed the pop-up list), formatting, entities and a
// mnemonic ampersand, a 300-character name, a right-to-left override and a
// line break.
inline QStringList hostileNames() {
    return {QStringLiteral("Desk <img src=\"x.png\"> iPad"),
            QStringLiteral("<img src=x>"),
            QStringLiteral("<b>b</b> <font color=\"red\">red</font>"),
            QStringLiteral("AT&amp;T &lt;3 &Co"),
            QStringLiteral("Long ") + QString(295, QChar(u'W')),
            QStringLiteral("\u202Edapi s'nnA"),
            QStringLiteral("First line\nsecond line")};
}

// Text items: Text (and subclasses such as the controls' labels), TextEdit, TextInput.
inline bool isTextItem(const QQuickItem* item) {
    return item->inherits("QQuickText") || item->inherits("QQuickTextEdit") ||
           item->inherits("QQuickTextInput");
}

// A text input has no other format; Text and TextEdit say so (0: PlainText).
inline bool showsPlainText(const QQuickItem* item) {
    if (item->inherits("QQuickTextInput")) return true;
    return item->property("textFormat").toInt() == 0;
}

inline void collectTextItems(QQuickItem* item, std::vector<QQuickItem*>& out) {
    if (!item->isVisible()) return;
    if (isTextItem(item)) out.push_back(item);
    for (auto* child : item->childItems()) collectTextItems(child, out);
}

inline std::vector<QQuickItem*> visibleTextItems(QQuickItem* root) {
    std::vector<QQuickItem*> out;
    if (root) collectTextItems(root, out);
    return out;
}

inline std::string describe(const QQuickItem* item) {
    return std::string(item->metaObject()->className()) + " format " +
           std::to_string(item->property("textFormat").toInt()) + " \"" +
           item->property("text").toString().toStdString() + "\"";
}

// Everything under `root` (a pop-up) is plain text, and each of `expected` is
// shown by one of its text items exactly as given.
inline void expectShownAsGiven(QQuickItem* root, const QStringList& expected) {
    auto texts = visibleTextItems(root);
    for (auto* t : texts) EXPECT_TRUE(showsPlainText(t)) << describe(t);
    for (const auto& text : expected) {
        bool shown = false;
        for (auto* t : texts) shown = shown || (t->property("text").toString() == text && showsPlainText(t));
        EXPECT_TRUE(shown) << "not shown as given: \"" << text.toStdString() << "\"";
    }
}

// Every text item in the window holding one of `names` shows it as plain text.
inline void expectNoNameAsMarkup(QQuickWindow& window, const QStringList& names) {
    for (auto* t : visibleTextItems(window.contentItem())) {
        const auto text = t->property("text").toString();
        for (const auto& name : names) EXPECT_TRUE(!text.contains(name) || showsPlainText(t)) << describe(t);
    }
}

inline QPoint centreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

inline void findComboBoxes(QQuickItem* item, std::vector<QQuickItem*>& out) {
    if (!item->isVisible()) return;
    if (item->inherits("QQuickComboBox")) out.push_back(item);
    for (auto* child : item->childItems()) findComboBoxes(child, out);
}

// The pop-up pickers under `root`, in the order they are drawn.
inline std::vector<QQuickItem*> comboBoxes(QQuickItem* root) {
    std::vector<QQuickItem*> out;
    if (root) findComboBoxes(root, out);
    return out;
}

// Opens a picker's list as the user does, by clicking it, and waits until the
// list holds a row for each item. Returns the list, or null.
inline QQuickItem* openList(QQuickWindow& window, QQuickItem* combo) {
    auto* popup = combo->property("popup").value<QObject*>();
    if (!popup) return nullptr;
    QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(combo));
    auto* list = popup->property("contentItem").value<QQuickItem*>();
    const int count = combo->property("count").toInt();
    bool open = processUntil([&] {
        return popup->property("opened").toBool() && list && list->property("count").toInt() == count;
    });
    if (!open) return nullptr;
    // A frame drawn with the list on screen: a text that cannot be drawn fails here.
    window.grabWindow();
    return list;
}

inline void closeList(QQuickItem* combo) {
    auto* popup = combo->property("popup").value<QObject*>();
    QMetaObject::invokeMethod(popup, "close");
    processUntil([&] { return !popup->property("visible").toBool(); });
}

// The texts a picker lists, as its model gives them.
inline QStringList listedTexts(QQuickItem* combo) {
    QStringList texts;
    const int count = combo->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QString text;
        QMetaObject::invokeMethod(combo, "textAt", Q_RETURN_ARG(QString, text), Q_ARG(int, i));
        texts << text;
    }
    return texts;
}

// Opens every picker under `root`, checks that its list shows its items as
// given, and closes it again. Returns how many it opened.
inline int checkEveryList(QQuickWindow& window, QQuickItem* root) {
    int opened = 0;
    for (auto* combo : comboBoxes(root)) {
        SCOPED_TRACE(combo->objectName().toStdString());
        auto* list = openList(window, combo);
        EXPECT_TRUE(list) << "the list did not open";
        if (!list) continue;
        ++opened;
        expectShownAsGiven(list, listedTexts(combo));
        closeList(combo);
        // The closed picker shows its current item as given too.
        const auto current = combo->property("displayText").toString();
        expectShownAsGiven(combo, current.isEmpty() ? QStringList{} : QStringList{current});
    }
    return opened;
}

// The layer above the window's content where pop-ups and hover help show.
inline QQuickItem* popupLayer(QQuickWindow& window) {
    for (auto* child : window.contentItem()->childItems())
        if (child->inherits("QQuickOverlay")) return child;
    return nullptr;
}

// Moves the pointer onto `owner` and waits until a hover help shows `text`;
// then everything the pop-up layer shows is plain text, `text` as given.
inline bool checkHoverHelp(QQuickWindow& window, QQuickItem* owner, const QString& text) {
    SCOPED_TRACE(text.toStdString());
    // What is shown matters here, not after how long.
    for (auto* child : owner->children())
        if (child->inherits("QQuickToolTip")) child->setProperty("delay", 0);
    QTest::mouseMove(&window, QPoint(1, 1));
    QTest::mouseMove(&window, centreOf(owner));
    bool shown = processUntil([&] {
        for (auto* t : visibleTextItems(popupLayer(window)))
            if (t->property("text").toString() == text) return true;
        return false;
    });
    EXPECT_TRUE(shown) << "no hover help showed the text";
    if (shown) {
        window.grabWindow();
        expectShownAsGiven(popupLayer(window), {text});
    }
    QTest::mouseMove(&window, QPoint(1, 1));
    return shown;
}

inline void findToolTips(QQuickItem* item, std::vector<QObject*>& out) {
    if (!item->isVisible()) return;
    for (auto* child : item->children())
        if (child->inherits("QQuickToolTip")) out.push_back(child);
    for (auto* child : item->childItems()) findToolTips(child, out);
}

// Shows every hover help under `root` that has a text, by moving the pointer
// onto its owner, and checks each. Returns how many showed.
inline int checkEveryToolTip(QQuickWindow& window, QQuickItem* root) {
    std::vector<QObject*> tips;
    if (root) findToolTips(root, tips);
    int shown = 0;
    for (auto* tip : tips) {
        auto* owner = tip->property("parent").value<QQuickItem*>();
        const auto text = tip->property("text").toString();
        if (owner && !text.isEmpty() && checkHoverHelp(window, owner, text)) ++shown;
    }
    return shown;
}

}  // namespace sv::testing
