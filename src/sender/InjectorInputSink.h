/*
 * Adapts an InputInjector to the InputSink interface by passing each input call straight on, with
 * arguments unchanged. It keeps no state besides the injector it owns, so held keys, buttons and
 * errors are the injector's concern.
 */
#pragma once
// The input injector behind the interface the control-message dispatcher
// drives. The capture half makes one for each capture start.

#include "sender/SenderHooks.h"
#include "sender/input/InputInjector.h"

#include <memory>

namespace sv::sender {

class InjectorInputSink final : public InputSink {
public:
    // Takes sole ownership. The pointer must not be null, since the methods dereference it without
    // a check.
    explicit InjectorInputSink(std::unique_ptr<InputInjector> injector) : injector_(std::move(injector)) {}
    // The reference stays valid only as long as this sink lives.
    InputInjector& injector() { return *injector_; }

    void declareUserActivity() override { injector_->declareUserActivity(); }
    void touch(const std::string& phase, double x, double y) override { injector_->touch(phase, x, y); }
    void scroll(double dx, double dy) override { injector_->scroll(dx, dy); }
    void movePointer(double dx, double dy) override { injector_->movePointer(dx, dy); }
    void click(const std::string& button, const std::string& action, std::int64_t count) override {
        injector_->click(button, action, count);
    }
    void typeText(const std::string& text) override { injector_->typeText(text); }
    void pressKey(std::uint16_t keyCode, const std::vector<std::string>& modifiers) override {
        injector_->pressKey(keyCode, modifiers);
    }
    void performSystemGesture(const std::string& gesture) override { injector_->performSystemGesture(gesture); }
    void postMediaKey(std::int32_t keyType) override { injector_->postMediaKey(keyType); }
    // The one call whose name differs: releasing held input maps to the injector's releaseAll.
    void releaseHeldInput() override { injector_->releaseAll(); }

private:
    std::unique_ptr<InputInjector> injector_;
};

}  // namespace sv::sender
