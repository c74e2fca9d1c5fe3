#pragma once
// A private D-Bus session bus with gnome-keyring's Secret Service on it, for
// keychain tests: its own bus (no service activation), its own keyring folder
// under a temporary directory, a login keyring unlocked with an empty
// password. DBUS_SESSION_BUS_ADDRESS points at it while it runs.

#include <string>

namespace sv::testing {

class PrivateSecretService {
public:
    PrivateSecretService();
    ~PrivateSecretService();
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

    bool running() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& busAddress() const { return address_; }

    // One service for the whole test binary, started on first use and stopped
    // at exit (which also unsets DBUS_SESSION_BUS_ADDRESS). Null, with the
    // reason in `why`, where it cannot start.
    static PrivateSecretService* shared(std::string* why = nullptr);

private:
    void stop();
    std::string dir_;
    std::string address_;
    std::string error_;
    int busPid_ = -1;
    int keyringPid_ = -1;
};

// A bare private session bus, for a test's own services; nothing is put in
// the environment.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool running() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& address() const { return address_; }

private:
    std::string dir_;
    std::string address_;
    std::string error_;
    int pid_ = -1;
};

}  // namespace sv::testing

#define SV_REQUIRE_SECRET_SERVICE()                                                       \
    do {                                                                                  \
        std::string svWhyNoSecrets;                                                       \
        if (!::sv::testing::PrivateSecretService::shared(&svWhyNoSecrets))                \
            GTEST_SKIP() << "no private Secret Service: " << svWhyNoSecrets;              \
    } while (0)
