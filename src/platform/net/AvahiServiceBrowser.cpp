/*
 * Finds services on the local network through the Avahi daemon and resolves a chosen one to a host
 * and port. A connection owns one Avahi client on a poll thread, and browsers and resolutions
 * register listeners there to follow the client's state. Avahi's callbacks change the browser's
 * entries on that thread, while calls from outside take the poll lock first. Results leave it as
 * copies posted to the caller's executor, so user handlers run without the lock. When the client
 * fails, listeners let go of their Avahi objects before it is freed and made anew.
 */
#include "platform/net/AvahiServiceBrowser.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <net/if.h>

#include <algorithm>
#include <asio/post.hpp>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "core/Text.h"

namespace sv::net {

// The client and its threaded poll. Everything that touches Avahi objects runs
// either on the poll's thread (inside its callbacks) or under the poll lock.
struct AvahiConnection::Impl {
    using Listener = std::function<void(AvahiClient*, AvahiClientState)>;

    // Null when Avahi could not make a poll. There is no client then either: start() returns
    // without browsing and resolve() answers with an error.
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    // The state last passed to notify(). A client can exist without a daemon behind it, so users
    // check both the pointer and this for S_RUNNING before making Avahi objects.
    AvahiClientState state = AVAHI_CLIENT_CONNECTING;
    std::map<std::uint64_t, Listener> listeners;  // under the poll lock
    // Browsers and resolutions draw from this one counter, so their ids cannot collide. It starts
    // at 1, which leaves 0 for "not registered": erasing id 0 removes nothing.
    std::uint64_t nextListener = 1;
    AvahiTimeout* retry = nullptr;

    // Poll thread (or under the lock).
    void notify(AvahiClient* c, AvahiClientState s) {
        state = s;
        // Iterates over a copy because a listener may erase itself while it runs, as
        // Resolution::finish does. The copy keeps both the iteration and the running closure
        // valid.
        auto copy = listeners;
        for (auto& [id, l] : copy) l(c, s);
    }

    // Made with NO_FAIL so that a daemon that is not there yet is waited for.
    // A daemon that goes away fails the client; it is then made again, which
    // waits for the daemon's return. Without a system bus at all the client
    // cannot be made; we try again every few seconds.
    void makeClient() {
        int error = 0;
        // Avahi may call clientCallback from inside this call, before the result is assigned, so
        // the callback has to work from its own client argument and not from the member.
        client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &Impl::clientCallback,
                                  this, &error);
        if (!client) scheduleRetry();
    }

    // Arms one timer, 5000 ms from now. The timer object is made once and re-armed after that, so
    // repeated failures do not pile up timers.
    void scheduleRetry() {
        const AvahiPoll* api = avahi_threaded_poll_get(poll);
        timeval tv{};
        avahi_elapse_time(&tv, 5000, 0);
        if (retry)
            api->timeout_update(retry, &tv);
        else
            retry = api->timeout_new(api, &tv, &Impl::retryCallback, this);
    }

    static void retryCallback(AvahiTimeout*, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // Does nothing if a client has been made since the timer was armed; a second one would
        // overwrite the pointer to the first.
        if (!self->client) self->makeClient();
    }

    // Runs on the poll thread, or on the creating thread while avahi_client_new is still in
    // progress.
    static void clientCallback(AvahiClient* c, AvahiClientState s, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (s == AVAHI_CLIENT_FAILURE) {
            // Listeners drop their browsers first: freeing the client frees them.
            self->notify(c, s);
            avahi_client_free(c);
            if (self->client == c || !self->client) self->client = nullptr;
            // A failed client cannot be used again, so a new one takes its place. Listeners stay
            // registered across the change and make their browsers again when it reports
            // S_RUNNING.
            self->makeClient();
            return;
        }
        self->notify(c, s);
    }
};

std::shared_ptr<AvahiConnection> AvahiConnection::create() {
    std::shared_ptr<AvahiConnection> connection(new AvahiConnection());
    auto& impl = *connection->impl_;
    impl.poll = avahi_threaded_poll_new();
    if (!impl.poll) return connection;
    // The poll thread does not run yet, so the client can be made without taking the lock.
    impl.makeClient();
    avahi_threaded_poll_start(impl.poll);
    return connection;
}

AvahiConnection::AvahiConnection() : impl_(std::make_unique<Impl>()) {}

AvahiConnection::~AvahiConnection() {
    if (!impl_->poll) return;
    // Stopping waits for the poll thread to end, so it must be called without the lock and from
    // another thread. After it no callback can run, and the rest is freed without locking. The
    // client and the timer go before the poll because both are registered with it.
    avahi_threaded_poll_stop(impl_->poll);
    if (impl_->client) avahi_client_free(impl_->client);
    if (impl_->retry) avahi_threaded_poll_get(impl_->poll)->timeout_free(impl_->retry);
    avahi_threaded_poll_free(impl_->poll);
}

namespace {

// Holds the poll lock for a scope, which keeps Avahi's callbacks out meanwhile. It must not be
// taken on the poll thread itself, where callbacks already run under the lock. A null poll is
// accepted and locks nothing, which the browser's destructor relies on.
class PollLock {
  public:
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) {
        if (poll_) avahi_threaded_poll_lock(poll_);
    }
    ~PollLock() {
        if (poll_) avahi_threaded_poll_unlock(poll_);
    }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

  private:
    AvahiThreadedPoll* poll_;
};

// Falls back to the number when the system has no name for the index: index 7 without a name gives
// "if7". The negative "unspecified" index skips the lookup, since the cast would turn it into a
// huge number.
std::string interfaceName(AvahiIfIndex index) {
    char name[IF_NAMESIZE] = {};
    if (index >= 0 && if_indextoname(static_cast<unsigned>(index), name)) return name;
    return "if" + std::to_string(index);
}

}  // namespace

// --- Browser -------------------------------------------------------------------

struct AvahiServiceBrowser::State : std::enable_shared_from_this<AvahiServiceBrowser::State> {
    std::shared_ptr<AvahiConnection> connection;
    std::string type;
    asio::any_io_executor executor;
    OnResults onResults;  // read on the executor only
    std::uint64_t listenerID = 0;
    ::AvahiServiceBrowser* browser = nullptr;  // Avahi's, poll thread or under the lock
    // Alive until the owner goes; deliveries posted before are dropped after.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    // One entry per service; each keeps the (interface, protocol) pairs it is
    // seen on, so a service leaves only when its last instance does.
    struct Entry {
        BrowseResult result;
        struct Instance {
            AvahiIfIndex interface;
            AvahiProtocol protocol;
            std::string interfaceName;  // taken when seen: the interface may be gone at removal
        };
        std::vector<Instance> instances;

        // The interfaces of the instances, each once, in first-seen order.
        void listInterfaces() {
            auto& names = result.interfaces;
            names.clear();
            for (auto& i : instances)
                if (std::find(names.begin(), names.end(), i.interfaceName) == names.end())
                    names.push_back(i.interfaceName);
        }
    };
    std::vector<Entry> entries;

    // Posts the whole current list, not a change to it. The copy is taken on the Avahi side, so
    // the executor does not touch entries while the poll thread changes them. The weak pointer
    // keeps a queued delivery from extending the life of the state.
    void deliver() {
        std::vector<BrowseResult> results;
        for (auto& e : entries) results.push_back(e.result);
        std::weak_ptr<State> weak = weak_from_this();
        asio::post(executor, [weak, flag = alive, results = std::move(results)] {
            if (!flag->load()) return;
            auto self = weak.lock();
            if (self && self->onResults) self->onResults(results);
        });
    }

    // Posts an empty list only if there was something to take back, so repeated failures do not
    // send the same empty result again.
    void clear() {
        bool had = !entries.empty();
        entries.clear();
        if (had) deliver();
    }

    // May be called repeatedly. Resetting the pointer is also what lets the next S_RUNNING make a
    // new browser.
    void freeBrowser() {
        if (browser) avahi_service_browser_free(browser);
        browser = nullptr;
    }

    void clientChanged(AvahiClient* client, AvahiClientState s) {
        switch (s) {
            case AVAHI_CLIENT_S_RUNNING:
                // start() may have made the browser already, and the client can return to
                // S_RUNNING after registering; a second browser would leak the first.
                if (!browser) makeBrowser(client);
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                break;
            case AVAHI_CLIENT_FAILURE:
            case AVAHI_CLIENT_CONNECTING:
                // The client still exists at this point, so the browser is freed while its owner
                // is valid. The known services go too, as nobody would report their removal.
                freeBrowser();
                clear();
                break;
        }
    }

    // Browses all interfaces and both IP versions, so one service can be reported several times,
    // once per pair; Entry folds these together. Avahi keeps the raw this pointer, so the browser
    // must be freed before the state goes away.
    void makeBrowser(AvahiClient* client) {
        browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                            nullptr, AvahiLookupFlags(0), &State::browseCallback, this);
    }

    static void browseCallback(::AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char* name, const char* type,
                               const char* domain, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        switch (event) {
            case AVAHI_BROWSER_NEW:
                self->added(interface, protocol, name, type, domain);
                break;
            case AVAHI_BROWSER_REMOVE:
                self->removed(interface, protocol, name, type, domain);
                break;
            case AVAHI_BROWSER_FAILURE:
                self->freeBrowser();
                self->clear();
                break;
            // The remaining events only tell how far the browsing has come and leave the list as
            // it is.
            default:
                break;
        }
    }

    // The returned pointer is into the entries vector and holds only until an entry is added or
    // erased.
    Entry* find(const ServiceEndpoint& service) {
        for (auto& e : entries)
            if (e.result.service == service) return &e;
        return nullptr;
    }

    void added(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type,
               const char* domain) {
        if (!name || !type || !domain) return;
        ServiceEndpoint service{name, type, domain};
        auto* entry = find(service);
        if (!entry) {
            entries.push_back(Entry{BrowseResult{service, {}}, {}});
            // Taken again after the insertion, which may have moved the vector's storage.
            entry = &entries.back();
        }
        auto& inst = entry->instances;
        auto same = [&](const Entry::Instance& i) {
            return i.interface == interface && i.protocol == protocol;
        };
        // A pair that is already known changes nothing, so nothing is delivered.
        if (std::any_of(inst.begin(), inst.end(), same)) return;
        inst.push_back(Entry::Instance{interface, protocol, interfaceName(interface)});
        entry->listInterfaces();
        deliver();
    }

    // Takes back one (interface, protocol) pair. If a service is seen on eth0 over IPv4 and IPv6,
    // losing IPv4 leaves one instance and the list still says eth0; losing IPv6 as well empties
    // the instances and erases the entry.
    void removed(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type,
                 const char* domain) {
        if (!name || !type || !domain) return;
        auto* entry = find(ServiceEndpoint{name, type, domain});
        if (!entry) return;
        auto& inst = entry->instances;
        auto same = [&](const Entry::Instance& i) {
            return i.interface == interface && i.protocol == protocol;
        };
        inst.erase(std::remove_if(inst.begin(), inst.end(), same), inst.end());
        // The distance from data() is the entry's index, which gives the iterator to erase. The
        // entry pointer must not be used after that.
        if (inst.empty())
            entries.erase(entries.begin() + (entry - entries.data()));
        else
            entry->listInterfaces();
        deliver();
    }
};

AvahiServiceBrowser::AvahiServiceBrowser(std::shared_ptr<AvahiConnection> connection, std::string type,
                                         asio::any_io_executor executor)
    : state_(std::make_shared<State>()) {
    state_->connection = std::move(connection);
    state_->type = std::move(type);
    state_->executor = std::move(executor);
}

// Clears the flag first so that deliveries already queued are dropped. Then, with callbacks locked
// out, it removes the listener and the browser, the two holders of a raw pointer to the state. The
// lock ends with this body, before state_ lets go of the connection, whose own destructor must run
// unlocked.
AvahiServiceBrowser::~AvahiServiceBrowser() {
    state_->alive->store(false);
    auto& impl = state_->connection->impl();
    PollLock lock(impl.poll);
    impl.listeners.erase(state_->listenerID);
    state_->freeBrowser();
}

void AvahiServiceBrowser::start(OnResults onResults) {
    // Set before the listener exists, so the first delivery already finds its handler.
    state_->onResults = std::move(onResults);
    auto& impl = state_->connection->impl();
    if (!impl.poll) return;
    PollLock lock(impl.poll);
    auto* raw = state_.get();
    state_->listenerID = impl.nextListener++;
    impl.listeners.emplace(state_->listenerID,
                           [raw](AvahiClient* c, AvahiClientState s) { raw->clientChanged(c, s); });
    // A client that is already running will not announce it again, so the browser is made here.
    // Otherwise clientChanged() makes it once the daemon is there.
    if (impl.client && impl.state == AVAHI_CLIENT_S_RUNNING) raw->makeBrowser(impl.client);
}

// --- Resolver ------------------------------------------------------------------

namespace {

// One resolution in flight; frees itself on its answer or at its deadline.
struct Resolution {
    AvahiConnection::Impl* impl = nullptr;
    std::uint64_t listenerID = 0;
    ::AvahiServiceResolver* resolver = nullptr;
    AvahiTimeout* timeout = nullptr;
    const AvahiPoll* api = nullptr;
    asio::any_io_executor executor;
    net::ServiceResolver::OnResolved onResolved;
    bool done = false;

    // Ends the resolution: the first outcome counts, whether answer, deadline or lost daemon. It
    // runs on the poll thread, removes everything that still points at this object, posts the
    // handler and deletes the object, so callers must not touch it afterwards.
    void finish(net::ServiceResolver::Result result) {
        if (done) return;
        done = true;
        impl->listeners.erase(listenerID);
        asio::post(executor, [fn = std::move(onResolved), result = std::move(result)] { fn(result); });
        if (resolver) avahi_service_resolver_free(resolver);
        if (timeout) api->timeout_free(timeout);
        delete this;
    }

    static void callback(::AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                         AvahiResolverEvent event, const char*, const char*, const char*, const char*,
                         const AvahiAddress* address, uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
                         void* userdata) {
        auto* self = static_cast<Resolution*>(userdata);
        net::ServiceResolver::Result result;
        if (event == AVAHI_RESOLVER_FOUND && address) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            std::string host = text;
            // A link-local IPv6 address needs its interface to be dialled.
            if (address->proto == AVAHI_PROTO_INET6 && host.rfind("fe80:", 0) == 0)
                host += "%" + interfaceName(interface);
            result.endpoint = net::Endpoint{host, port};
        } else {
            result.error = tr("The device's network service could not be resolved.");
        }
        self->finish(std::move(result));
    }

    static void expired(AvahiTimeout*, void* userdata) {
        auto* self = static_cast<Resolution*>(userdata);
        net::ServiceResolver::Result result;
        result.error = tr("The device's network service could not be resolved.");
        self->finish(std::move(result));
    }
};

}  // namespace

AvahiServiceResolver::AvahiServiceResolver(std::shared_ptr<AvahiConnection> connection)
    : connection_(std::move(connection)) {}

void AvahiServiceResolver::resolve(const ServiceEndpoint& service, asio::any_io_executor executor,
                                   OnResolved onResolved) {
    auto& impl = connection_->impl();
    // Posts the error, so that the handler runs on the executor and not inside resolve() under the
    // poll lock. It moves the handler out.
    auto fail = [&](std::string text) {
        asio::post(executor, [fn = std::move(onResolved), text = std::move(text)] {
            fn(Result{std::nullopt, text});
        });
    };
    if (!impl.poll) return fail(tr("Bonjour is not available."));
    // Held to the end of the call: no callback can finish and delete the resolution before its
    // timer and listener are set.
    PollLock lock(impl.poll);
    if (!impl.client || impl.state != AVAHI_CLIENT_S_RUNNING) return fail(tr("Bonjour is not available."));
    auto* r = new Resolution();
    r->impl = &impl;
    r->api = avahi_threaded_poll_get(impl.poll);
    r->executor = executor;
    r->onResolved = std::move(onResolved);
    r->resolver = avahi_service_resolver_new(
        impl.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, service.name.c_str(), service.type.c_str(),
        service.domain.c_str(), AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &Resolution::callback, r);
    if (!r->resolver) {
        r->done = true;
        delete r;
        return fail(tr("The device's network service could not be resolved."));
    }
    timeval tv{};
    // Turns the timeout into an absolute time for Avahi's timer: 5 seconds become 5000 ms from
    // now.
    avahi_elapse_time(&tv,
                      static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                AvahiServiceResolver::resolveTimeout)
                                                .count()),
                      0);
    r->timeout = r->api->timeout_new(r->api, &tv, &Resolution::expired, r);
    // A daemon that goes away takes the resolver with it: answer before that.
    r->listenerID = impl.nextListener++;
    impl.listeners.emplace(r->listenerID, [r](AvahiClient*, AvahiClientState s) {
        if (s == AVAHI_CLIENT_FAILURE || s == AVAHI_CLIENT_CONNECTING)
            r->finish(Result{std::nullopt, tr("Bonjour is not available.")});
    });
}

}  // namespace sv::net
