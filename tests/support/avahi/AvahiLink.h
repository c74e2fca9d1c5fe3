#pragma once
// Two network namespaces joined by a veth pair, each with its own private
// system D-Bus (carrying Avahi's policy) and its own avahi-daemon restricted
// to the veth end: the "computer" side and the "device" side of a local
// network that no multicast ever leaves. Needs root (namespaces, mounts).
//
// The test process enters the computer namespace (enterComputer()) before it
// makes any thread, so its sockets and Avahi client live there; the device
// side publishes services with avahi-publish and listens through
// listenOnDevice().

#include <string>
#include <vector>

namespace sv::testing {

class AvahiLink {
  public:
    AvahiLink();
    ~AvahiLink();
    AvahiLink(const AvahiLink&) = delete;
    AvahiLink& operator=(const AvahiLink&) = delete;

    // Empty when everything started; else why not (the test skips with it).
    const std::string& error() const { return error_; }

    // The calling thread (and threads it makes afterwards) joins the computer
    // namespace; DBUS_SYSTEM_BUS_ADDRESS is pointed at the computer's bus.
    // Undone by the destructor.
    bool enterComputer();

    // avahi-publish -s NAME TYPE PORT on the device's bus; returns its pid.
    int publish(const std::string& name, const std::string& type, int port);
    void unpublish(int pid);

    // A listening TCP socket (IPv4 and IPv6) in the device namespace; returns
    // the descriptor, or -1.
    int listenOnDevice(int port);

    // Stops and starts the computer's daemon again.
    void stopComputerDaemon();
    bool startComputerDaemon();

    const std::string& computerInterface() const { return computerIf_; }
    const std::string& deviceAddress() const { return deviceAddress_; }

  private:
    struct Side {
        std::string ns, iface, address, dir, bus;
        int busPid = -1, daemonPid = -1;
    };
    bool run(const std::vector<std::string>& argv);
    bool startBus(Side& side);
    bool startDaemon(Side& side, const std::string& hostName);
    void stop(int& pid);

    std::string error_;
    std::string dir_;
    Side computer_, device_;
    std::string computerIf_, deviceAddress_;
    int savedNetns_ = -1;
    std::string savedBus_;
    bool hadBus_ = false;
    bool entered_ = false;
    std::vector<int> published_;
};

}  // namespace sv::testing
