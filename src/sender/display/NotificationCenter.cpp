/*
 * Keeps one observer list per name, created by whichever comes first, a subscription or a post.
 */
#include "sender/display/NotificationCenter.h"

namespace sv::sender {

std::shared_ptr<NotificationCenter::List> NotificationCenter::listFor(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto& list = lists_[name];
    if (!list) list = std::make_shared<List>();
    return list;
}

Subscription NotificationCenter::addObserver(const std::string& name, Observer observer) {
    return listFor(name)->add(std::move(observer));
}

void NotificationCenter::post(const std::string& name, UserInfo userInfo) {
    Notification n{name, std::move(userInfo)};
    // The map's lock is already released here, so an observer may post or subscribe in turn.
    listFor(name)->notify(n);
}

}  // namespace sv::sender
