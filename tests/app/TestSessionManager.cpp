/*
 * Runs the server side of the X session protocol on libSM and libICE, inside the test's own
 * process and thread. The constructor opens the listeners and records their addresses or an error;
 * after that nothing moves until pumpUntil polls the sockets. A connection starts in
 * State::pending, joins State::clients when libSM calls newClient, and counts as registered after
 * registerClient. The libSM callbacks run inside IceProcessMessages and reach the shared State
 * through their data pointer, which the accessors then read. saveYourself and die only send; the
 * answers arrive during a later pumpUntil.
 */
#include "TestSessionManager.h"

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <vector>

// libICE's transport layer: exported, and the only way to keep its listener
// off TCP. Tests listen on local sockets only.
extern "C" int _IceTransNoListen(const char* protocol);

namespace sv::testing {

struct TestSessionManager::State {
    struct Client {
        SmsConn sms = nullptr;
        IceConn ice = nullptr;
        bool registered = false;
        std::map<std::string, std::vector<std::string>> properties;
    };
    std::string error;
    std::string address;
    // Length of `listeners`, and also the offset at which connections start in pumpUntil's poll
    // array.
    int listenCount = 0;
    // One array allocated by libICE, released as a whole in the destructor; null until listening
    // has succeeded.
    IceListenObj* listeners = nullptr;
    std::vector<IceConn> pending;  // accepted, not yet set up for the session protocol
    std::vector<Client> clients;
    // A running total: drop does not lower it, so it can exceed clients.size() once a client has
    // left.
    int registeredClients = 0;
    int saveYourselfDones = 0;

    Client* find(SmsConn sms) {
        for (auto& c : clients)
            if (c.sms == sms) return &c;
        return nullptr;
    }
    // Ends one client connection; an unknown `sms` does nothing. The IceConn is copied out first
    // because erase invalidates `it`, and SmsCleanUp releases only the session layer, not the ICE
    // connection below it. With shutdown negotiation off, IceCloseConnection closes at once
    // instead of first asking the peer, which may no longer answer.
    void drop(SmsConn sms) {
        for (auto it = clients.begin(); it != clients.end(); ++it) {
            if (it->sms != sms) continue;
            IceConn ice = it->ice;
            clients.erase(it);
            SmsCleanUp(sms);
            IceSetShutdownNegotiation(ice, False);
            IceCloseConnection(ice);
            return;
        }
    }
};

namespace {

using State = TestSessionManager::State;

// Only the local transports listen, so every peer is on this machine. The
// name stays libICE's to free.
Bool localPeersOnly(char* hostName) {
    // rfind with position 0 is a prefix test: "local/pc" passes, "tcp/pc" does not. A null name
    // becomes an empty string and is refused.
    std::string host = hostName ? hostName : "";
    return host.rfind("local/", 0) == 0 || host.rfind("unix/", 0) == 0 ? True : False;
}

// libICE's default handlers end the process on a broken connection.
void ignoreIoError(IceConn) {}
void ignoreIceError(IceConn, Bool, int, unsigned long, int, int, IcePointer) {}
void ignoreSmsError(SmsConn, Bool, int, unsigned long, int, int, SmPointer) {}

// libSM hands over `previousId`, so it is freed here. It is not looked up: a client that names an
// earlier session still gets a new ID. The client was added by newClient, which runs before
// registration, so find can mark it and the later broadcasts will include it.
Status registerClient(SmsConn sms, SmPointer data, char* previousId) {
    auto* state = static_cast<State*>(data);
    std::free(previousId);
    char* id = SmsGenerateClientID(sms);
    if (!id) return 0;
    Status done = SmsRegisterClientReply(sms, id);
    std::free(id);
    if (auto* c = state->find(sms)) c->registered = true;
    ++state->registeredClients;
    // What a session manager sends every new client: a first checkpoint.
    SmsSaveYourself(sms, SmSaveLocal, False, SmInteractStyleNone, False);
    return done;
}
// Grants the interaction at once; requests from several clients are not queued.
void interactRequest(SmsConn sms, SmPointer, int) {
    SmsInteract(sms);
}
void interactDone(SmsConn, SmPointer, Bool) {}
// Sends the requested save back to the asking client alone. The unnamed last argument, which says
// whether the save is meant for all clients, has no effect here.
void saveYourselfRequest(SmsConn sms, SmPointer, int saveType, Bool shutdown, int interactStyle, Bool fast,
                         Bool) {
    SmsSaveYourself(sms, saveType, shutdown, interactStyle, fast);
}
void saveYourselfPhase2Request(SmsConn sms, SmPointer) {
    SmsSaveYourselfPhase2(sms);
}
// Counts answers whether or not the client reports success. The answer to the first checkpoint,
// sent on registration, counts too, so a test that calls saveYourself should compare with the
// count taken before it.
void saveYourselfDone(SmsConn, SmPointer data, Bool) {
    ++static_cast<State*>(data)->saveYourselfDones;
}
// After drop, `sms` and its IceConn are gone; pumpUntil therefore only compares the pointer once
// messages have been processed.
void closeConnection(SmsConn sms, SmPointer data, int count, char** reasons) {
    SmFreeReasons(count, reasons);
    static_cast<State*>(data)->drop(sms);
}
// The properties belong to the callback, so each one and then the array are freed even when the
// client is unknown. Setting a name again replaces all its values. Values are built from pointer
// and length, so zero bytes inside them survive.
void setProperties(SmsConn sms, SmPointer data, int count, SmProp** props) {
    auto* c = static_cast<State*>(data)->find(sms);
    for (int i = 0; i < count; ++i) {
        if (c) {
            std::vector<std::string> values;
            for (int v = 0; v < props[i]->num_vals; ++v)
                values.emplace_back(static_cast<const char*>(props[i]->vals[v].value),
                                    std::size_t(props[i]->vals[v].length));
            c->properties[props[i]->name] = std::move(values);
        }
        SmFreeProperty(props[i]);
    }
    std::free(props);
}
// The names and their array are freed here too; erasing a name that was never set does nothing.
void deleteProperties(SmsConn sms, SmPointer data, int count, char** names) {
    auto* c = static_cast<State*>(data)->find(sms);
    for (int i = 0; i < count; ++i) {
        if (c) c->properties.erase(names[i]);
        std::free(names[i]);
    }
    std::free(names);
}
// Replies with an empty list whatever is stored; tests read the stored values through
// properties().
void getProperties(SmsConn sms, SmPointer) {
    SmsReturnProperties(sms, 0, nullptr);
}

// libSM calls this when a peer has set up the session protocol, before it registers. The mask says
// which callbacks are filled in, so an entry added below needs its bit as well. Returning 1
// accepts the client.
Status newClient(SmsConn sms, SmPointer data, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    auto* state = static_cast<State*>(data);
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    callbacks->register_client = {registerClient, data};
    callbacks->interact_request = {interactRequest, data};
    callbacks->interact_done = {interactDone, data};
    callbacks->save_yourself_request = {saveYourselfRequest, data};
    callbacks->save_yourself_phase2_request = {saveYourselfPhase2Request, data};
    callbacks->save_yourself_done = {saveYourselfDone, data};
    callbacks->close_connection = {closeConnection, data};
    callbacks->set_properties = {setProperties, data};
    callbacks->delete_properties = {deleteProperties, data};
    callbacks->get_properties = {getProperties, data};
    // The IceConn is kept beside the SmsConn because pumpUntil polls and matches connections by
    // it.
    state->clients.push_back({sms, SmsGetIceConnection(sms), false, {}});
    return 1;
}

}  // namespace

// Failures do not throw: they leave a text in `error`, which makes ok() false. The error handlers
// are set for the whole process, not for this object. libSM keeps the raw State pointer, which
// stays valid because State lives on the heap behind state_.
TestSessionManager::TestSessionManager() : state_(std::make_unique<State>()) {
    IceSetIOErrorHandler(ignoreIoError);
    IceSetErrorHandler(ignoreIceError);
    SmsSetErrorHandler(ignoreSmsError);
    char message[256] = {};
    // The manager data is per process in libSM: one manager at a time.
    if (!SmsInitialize("Sundervale tests", "1.0", newClient, state_.get(), localPeersOnly, sizeof message,
                       message)) {
        state_->error = std::string("cannot start the session protocol: ") + message;
        return;
    }
    // Has to come before IceListenForConnections, which opens every transport that is still
    // allowed.
    _IceTransNoListen("tcp");
    if (!IceListenForConnections(&state_->listenCount, &state_->listeners, sizeof message, message)) {
        state_->error = std::string("cannot listen: ") + message;
        return;
    }
    for (int i = 0; i < state_->listenCount; ++i) {
        // The check given to SmsInitialize covers the session protocol; this one covers the ICE
        // connection setup beneath it.
        IceSetHostBasedAuthProc(state_->listeners[i], localPeersOnly);
        char* where = IceGetListenConnectionString(state_->listeners[i]);
        std::string address = where ? where : "";
        std::free(where);
        if (address.rfind("local/", 0) != 0 && address.rfind("unix/", 0) != 0) {
            state_->error = "a listener is not local: " + address;
            return;
        }
        // Several listeners give one comma-separated list, the form SESSION_MANAGER takes.
        if (!state_->address.empty()) state_->address += ",";
        state_->address += address;
    }
    if (state_->address.empty()) state_->error = "no local listener";
}

TestSessionManager::~TestSessionManager() {
    while (!state_->clients.empty()) state_->drop(state_->clients.front().sms);
    // A connection leaves `pending` in the same step that finds it among the clients, so none is
    // closed twice.
    for (auto ice : state_->pending) IceCloseConnection(ice);
    if (state_->listeners) IceFreeListenObjs(state_->listenCount, state_->listeners);
}

bool TestSessionManager::ok() const {
    return state_->error.empty();
}
const std::string& TestSessionManager::error() const {
    return state_->error;
}
const std::string& TestSessionManager::address() const {
    return state_->address;
}
int TestSessionManager::registeredClients() const {
    return state_->registeredClients;
}
int TestSessionManager::saveYourselfDones() const {
    return state_->saveYourselfDones;
}
int TestSessionManager::connectedClients() const {
    return int(state_->clients.size());
}
// Searches from the back, so the newest connection that has registered wins. The result is a copy
// and stays valid after the client is dropped.
std::map<std::string, std::vector<std::string>> TestSessionManager::properties() const {
    for (auto it = state_->clients.rbegin(); it != state_->clients.rend(); ++it)
        if (it->registered) return it->properties;
    return {};
}

bool TestSessionManager::pumpUntil(const std::function<bool()>& condition,
                                   std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so a zero timeout still checks once and a condition met in
        // the last round still counts.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::vector<pollfd> fds;
        for (int i = 0; i < state_->listenCount; ++i)
            fds.push_back({IceGetListenConnectionNumber(state_->listeners[i]), POLLIN, 0});
        // A snapshot in the order of the poll entries: conns[k] is at fds[listenCount + k], so
        // with 2 listeners conns[1] is fds[3]. Connections accepted in this round are not in it
        // and wait for the next one.
        std::vector<IceConn> conns = state_->pending;
        for (auto& c : state_->clients) conns.push_back(c.ice);
        for (auto ice : conns) fds.push_back({IceConnectionNumber(ice), POLLIN, 0});
        // Short rounds: the condition may depend on more than these sockets.
        ::poll(fds.data(), fds.size(), 20);
        for (int i = 0; i < state_->listenCount; ++i) {
            if (!(fds[std::size_t(i)].revents & POLLIN)) continue;
            IceAcceptStatus status;
            IceConn ice = IceAcceptConnection(state_->listeners[i], &status);
            if (!ice) continue;
            // The socket is open to every local user: only our own are served.
            ucred peer{};
            socklen_t size = sizeof peer;
            if (getsockopt(IceConnectionNumber(ice), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
                peer.uid != getuid()) {
                IceCloseConnection(ice);
                continue;
            }
            state_->pending.push_back(ice);
        }
        for (std::size_t k = 0; k < conns.size(); ++k) {
            // Any event counts, not just POLLIN: a hang-up must also reach IceProcessMessages,
            // which then reports the I/O error that removes the connection.
            if (!fds[std::size_t(state_->listenCount) + k].revents) continue;
            IceConn ice = conns[k];
            bool wasPending = false;
            for (auto it = state_->pending.begin(); it != state_->pending.end(); ++it)
                if (*it == ice) {
                    wasPending = true;
                    break;
                }
            // Callbacks run in here and may add or drop a client, which is why wasPending is
            // worked out beforehand.
            auto status = IceProcessMessages(ice, nullptr, nullptr);
            if (wasPending) {
                // Set up as a session-manager client (newClient ran): now one of the clients.
                bool isClient = false;
                for (auto& c : state_->clients) isClient = isClient || c.ice == ice;
                if (isClient || status == IceProcessMessagesIOError ||
                    IceConnectionStatus(ice) == IceConnectRejected) {
                    // Leaves `pending` in each of these cases, but is closed only if no client has
                    // taken it over. A connection still in its handshake matches none of them and
                    // stays.
                    std::erase(state_->pending, ice);
                    if (!isClient) IceCloseConnection(ice);
                }
                continue;
            }
            if (status == IceProcessMessagesIOError) {
                for (auto& c : state_->clients)
                    if (c.ice == ice) {
                        // drop erases from the vector being walked, so the loop has to end right
                        // after it.
                        state_->drop(c.sms);
                        break;
                    }
            }
        }
    }
}

void TestSessionManager::saveYourself(bool shutdown) {
    for (auto& c : state_->clients)
        if (c.registered)
            SmsSaveYourself(c.sms, SmSaveBoth, shutdown ? True : False, SmInteractStyleNone, False);
}

// Only sends the message. Clients stay in the list until they close their connection and pumpUntil
// handles that.
void TestSessionManager::die() {
    for (auto& c : state_->clients)
        if (c.registered) SmsDie(c.sms);
}

}  // namespace sv::testing
