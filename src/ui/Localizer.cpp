/*
 * Carries view strings to the core text lookup and back; format() translates only the template and
 * inserts the argument untranslated.
 */
#include "ui/Localizer.h"

#include "core/Text.h"

namespace sv::ui {

QString Localizer::tr(const QString& english) const {
    return QString::fromStdString(sv::tr(english.toStdString()));
}

QString Localizer::format(const QString& format, const QString& argument) const {
    return QString::fromStdString(formatText(sv::tr(format.toStdString()), argument.toStdString()));
}

}  // namespace sv::ui
