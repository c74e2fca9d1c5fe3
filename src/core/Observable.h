#pragma once
// Published properties of the main-thread objects that views show. Two kinds
// of listener are kept apart: publish listeners run on every assignment (a
// view redraws even for an equal value), change listeners only when the value
// differs. Not thread-safe: owned and used on the main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace sv {

// Removes its listener when destroyed.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& o) noexcept : cancel_(std::move(o.cancel_)) { o.cancel_ = nullptr; }
    Subscription& operator=(Subscription&& o) noexcept {
        reset();
        cancel_ = std::move(o.cancel_);
        o.cancel_ = nullptr;
        return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
        if (cancel_) cancel_();
        cancel_ = nullptr;
    }

private:
    std::function<void()> cancel_;
};

template <class T>
class Published {
public:
    using PublishListener = std::function<void(const T&)>;
    using ChangeListener = std::function<void(const T& oldValue, const T& newValue)>;

    Published() : listeners_(std::make_shared<Listeners>()) {}
    explicit Published(T initial) : value_(std::move(initial)), listeners_(std::make_shared<Listeners>()) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }

    // Assigns and publishes; change listeners run only for a different value.
    void set(T v) {
        bool changed = !(v == value_);
        T old = std::exchange(value_, std::move(v));
        auto keep = listeners_;
        for (auto& [id, l] : copy(keep->publish)) l(value_);
        if (changed)
            for (auto& [id, l] : copy(keep->change)) l(old, value_);
    }
    Published& operator=(T v) {
        set(std::move(v));
        return *this;
    }

    [[nodiscard]] Subscription onPublish(PublishListener l) { return add(listeners_->publish, std::move(l)); }
    [[nodiscard]] Subscription onChange(ChangeListener l) { return add(listeners_->change, std::move(l)); }

private:
    struct Listeners {
        std::uint64_t next = 1;
        std::map<std::uint64_t, PublishListener> publish;
        std::map<std::uint64_t, ChangeListener> change;
    };
    template <class M>
    static M copy(const M& m) {
        return m;
    }
    template <class L>
    Subscription add(std::map<std::uint64_t, L>& map, L l) {
        auto id = listeners_->next++;
        map.emplace(id, std::move(l));
        std::weak_ptr<Listeners> weak = listeners_;
        auto* mapPtr = &map;
        return Subscription([weak, mapPtr, id] {
            if (auto alive = weak.lock()) mapPtr->erase(id);
        });
    }

    T value_{};
    std::shared_ptr<Listeners> listeners_;
};

}  // namespace sv
