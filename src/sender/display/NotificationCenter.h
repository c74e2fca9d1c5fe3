#pragma once
// A process-wide notification centre: named notifications with a small
// dictionary of values, delivered synchronously on the posting thread to the
// observers of that name. One is made by the application and passed in.

#include "core/Observable.h"
#include "platform/display/ObserverList.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace sv::sender {

using NotificationValue = std::variant<std::uint32_t, std::int64_t, double, bool, std::string>;
using UserInfo = std::map<std::string, NotificationValue>;

struct Notification {
    std::string name;
    UserInfo userInfo;
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    [[nodiscard]] Subscription addObserver(const std::string& name, Observer observer);
    void post(const std::string& name, UserInfo userInfo = {});

private:
    using List = display::ObserverList<const Notification&>;
    std::shared_ptr<List> listFor(const std::string& name);

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<List>> lists_;
};

}  // namespace sv::sender
