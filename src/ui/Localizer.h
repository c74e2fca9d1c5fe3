#pragma once
// The views' way to the project's localized texts: l10n.tr("English text").

#include <QObject>
#include <QString>

namespace sv::ui {

class Localizer final : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    Q_INVOKABLE QString tr(const QString& english) const;
    Q_INVOKABLE QString format(const QString& format, const QString& argument) const;
};

}  // namespace sv::ui
