#pragma once
// An HTTPS server for tests, in process: OpenSSL on an ephemeral 127.0.0.1
// port with a certificate authority made when the server starts. Clients reach
// it by mapping a host name and port onto it (curl's connect-to) and trusting
// its CA, so certificate and host-name checks stay on.
//
// Each connection carries one exchange: the server reads one request head,
// hands it to the handler on the connection's own thread and closes the
// connection when the handler returns. Every method may be called from any
// thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sv::testing {

class HttpsTestServer {
  public:
    struct Request {
        std::string method;
        std::string target;  // the request target as sent ("/updates/latest.json")
        std::vector<std::pair<std::string, std::string>> headers;
        // The first field of that name (any case).
        std::optional<std::string> header(std::string_view name) const;
    };

    // One exchange as the handler sees it.
    class Exchange {
      public:
        virtual ~Exchange() = default;
        virtual const Request& request() const = 0;
        // Writes raw bytes (status line, fields, body: whatever the test
        // wants). False once the client has gone.
        virtual bool send(std::string_view bytes) = 0;
        // A whole response with Content-Length and "Connection: close".
        bool respond(int status, std::string_view body = {},
                     const std::vector<std::pair<std::string, std::string>>& headers = {});
        // Waits up to `d`; true when the server is stopping (the handler
        // should then return). A stalling handler waits here.
        virtual bool waitForStop(std::chrono::milliseconds d) = 0;
    };
    using Handler = std::function<void(Exchange&)>;

    struct Options {
        // Host names the server's certificate is issued for.
        std::vector<std::string> certificateNames{"localhost"};
    };

    explicit HttpsTestServer(Handler handler) : HttpsTestServer(std::move(handler), Options{}) {}
    HttpsTestServer(Handler handler, Options options);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::uint16_t port() const;
    // The CA that issued the server's certificate, PEM.
    const std::string& caPem() const;
    // A connect-to entry that sends connections for host:hostPort here.
    std::string connectTo(std::string_view host, std::uint16_t hostPort = 443) const;
    // Requests whose head was read, in arrival order.
    std::vector<Request> requests() const;
    // Connections accepted (a TLS handshake that fails still counts).
    std::size_t connectionCount() const;
    // Waits (up to `timeout`) until at least `n` requests have arrived.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

    // A handler that answers every request with the same response.
    static Handler fixed(int status, std::string body = {},
                         std::vector<std::pair<std::string, std::string>> headers = {});

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace sv::testing
