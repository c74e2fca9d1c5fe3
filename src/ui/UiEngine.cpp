/*
 * Sets up the shared QML engine with its icon provider and translations, and finds the views in
 * the compiled-in resources.
 */
#include "ui/UiEngine.h"

#include <QDir>
#include <QQmlContext>
#include <QQuickStyle>
#include <algorithm>

#include "ui/Localizer.h"
#include "ui/ReturnKeyActivation.h"
#include "ui/SymbolImageProvider.h"

// The resources of a static library need registering by hand.
static void initUiResources() {
    // The macro must not be used inside a namespace, so this function stands outside sv::ui.
    Q_INIT_RESOURCE(sundervale_ui);
}

namespace sv::ui {

UiEngine::UiEngine()
    : engine_(std::make_unique<QQmlEngine>()), returnKeys_(std::make_unique<ReturnKeyActivation>()) {
    initUiResources();
    // The engine takes ownership of the provider, and the Localizer below has the engine as its
    // parent, so neither is deleted here.
    engine_->addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    auto* l10n = new Localizer(engine_.get());
    engine_->rootContext()->setContextProperty(QStringLiteral("l10n"), l10n);
}

UiEngine::~UiEngine() = default;

void UiEngine::expose(const QString& name, QObject* object) {
    engine_->rootContext()->setContextProperty(name, object);
}

QUrl UiEngine::view(const QString& file) {
    return QUrl(QStringLiteral("qrc:/sundervale/qml/") + file);
}

std::vector<QString> UiEngine::viewFiles() {
    // This static function can run before an engine exists, so it registers the resources itself.
    initUiResources();
    std::vector<QString> files;
    for (const auto& f :
         QDir(QStringLiteral(":/sundervale/qml")).entryList({QStringLiteral("*.qml")}, QDir::Files))
        files.push_back(f);
    std::sort(files.begin(), files.end());
    return files;
}

void UiEngine::chooseStyle() {
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
}

}  // namespace sv::ui
