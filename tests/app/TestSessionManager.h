#pragma once
// A small X session manager for tests: it listens on a local ICE socket only,
// registers clients, and asks them to save themselves and to die as a
// desktop's session manager does at a checkpoint and at logout.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sv::testing {

class TestSessionManager {
  public:
    TestSessionManager();
    ~TestSessionManager();
    TestSessionManager(const TestSessionManager&) = delete;
    TestSessionManager& operator=(const TestSessionManager&) = delete;

    // False with a reason when no local listener could be made.
    bool ok() const;
    const std::string& error() const;
    // The value of SESSION_MANAGER that reaches this manager.
    const std::string& address() const;

    // Runs the manager's side of the connections until `condition` holds or
    // `timeout` passes; returns the condition.
    bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

    // What the clients did so far.
    int registeredClients() const;
    int saveYourselfDones() const;
    int connectedClients() const;
    // The session properties the last connected client that registered has set, by
    // name: each value as its bytes (a CARD8 is one byte). Empty when no
    // client is connected.
    std::map<std::string, std::vector<std::string>> properties() const;

    // To every registered client. A checkpoint when `shutdown` is false; the
    // first half of a logout when it is true.
    void saveYourself(bool shutdown);
    // The end of the session: clients are to exit.
    void die();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace sv::testing
