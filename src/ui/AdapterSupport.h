#pragma once
// Small helpers the page adapters share: UTF-8 text to Qt, and a published
// value's changes forwarded to a callback.

#include <QString>
#include <functional>
#include <string_view>

#include "core/Observable.h"

namespace sv::ui {

inline QString toQt(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Calls `f` after every change of `property` (not for equal assignments).
template <class T>
[[nodiscard]] Subscription whenChanged(Published<T>& property, std::function<void()> f) {
    return property.onChange([f = std::move(f)](const T&, const T&) { f(); });
}

}  // namespace sv::ui
