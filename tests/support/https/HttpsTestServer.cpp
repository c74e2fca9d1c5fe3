/*
 * Runs an HTTPS server inside the test process. The constructor makes the keys and certificates,
 * binds a loopback socket and starts an accept thread, which gives each accepted connection a
 * thread of its own. That thread does the TLS handshake, reads and parses one request head,
 * records the request and runs the handler. One mutex guards the stop flag, the request list, the
 * connection count, the open sockets and the thread list, and one condition variable announces
 * both new requests and the stop. Shutdown depends on order: set the flag, cut the sockets, wake
 * and join the acceptor, then join the connection threads.
 */
#include "https/HttpsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <stdexcept>

#include "platform/crypto/OpenSslHandles.h"

namespace sv::testing {
namespace {

using crypto::detail::Deleter;
using crypto::detail::PkeyPtr;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

// Owns one descriptor, with -1 meaning none. Declaring the moves removes the copies, so two
// objects can't both close the same number.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        // Without this check a self-move would close the descriptor and leave the object empty.
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// Takes the oldest entry from OpenSSL's error queue for this thread, so it suits failed OpenSSL
// calls. The socket calls below throw directly, because their errors are in errno and not in that
// queue.
[[noreturn]] void fail(const char* what) {
    unsigned long e = ERR_get_error();
    char text[256] = {};
    ERR_error_string_n(e, text, sizeof text);
    throw std::runtime_error(std::string("HttpsTestServer: ") + what + ": " + text);
}

PkeyPtr makeKey() {
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) fail("key generation");
    return key;
}

// Needs the subject's public key and the issuer's extensions in place already, since values such
// as "hash" and "keyid:always" are worked out from them through the context. It must also run
// before signing, because the signature covers the extensions.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) fail("certificate extension");
    // X509_add_ext stores its own copy (-1 appends it), so ext still belongs to this function and
    // is freed next.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate: the caller adds the extensions and then signs. A null issuer
// makes the certificate name itself as issuer, which is how the CA is built.
X509Ptr makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, long serial) {
    X509Ptr cert(X509_new());
    if (!cert) fail("certificate");
    // Versions are counted from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from one hour before now until 2 * 86400 = 172800 seconds (two days) after it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // The subject name has to be filled in by now: in the self-issued case it is the name copied
    // into the issuer field.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    return cert;
}

std::string toPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    // data points into the BIO's own memory, so the text is copied out before bio frees it.
    return std::string(data, std::size_t(size));
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter because std::tolower is undefined for negative values, which a
               // plain char can hold.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Splits the head at CRLF: the first line gives method and target, later lines give the fields.
// For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2 characters
// from position 4. The version is not looked at, and an empty head gives nullopt.
std::optional<HttpsTestServer::Request> parseHead(std::string_view head) {
    HttpsTestServer::Request request;
    bool first = true;
    while (!head.empty()) {
        auto end = head.find("\r\n");
        std::string_view line = head.substr(0, end);
        // A last line without CRLF is still taken whole, and emptying head then ends the loop.
        head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 2);
        if (first) {
            auto a = line.find(' ');
            // With no first space the search starts at npos and finds nothing. Adding 1 to npos
            // would wrap to 0 and search from the start.
            auto b = line.find(' ', a == std::string_view::npos ? a : a + 1);
            if (a == std::string_view::npos || b == std::string_view::npos) return std::nullopt;
            request.method = std::string(line.substr(0, a));
            request.target = std::string(line.substr(a + 1, b - a - 1));
            first = false;
            continue;
        }
        if (line.empty()) break;
        auto colon = line.find(':');
        // A field line without a colon is skipped and the rest of the head still counts.
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
    }
    if (first) return std::nullopt;
    return request;
}

const char* reasonFor(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

std::optional<std::string> HttpsTestServer::Request::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return std::nullopt;
}

// Sends the head, then the body if the status allows one. Status 200 with body "hi" adds
// "Content-Length: 2". If the caller passes Content-Length or Transfer-Encoding, nothing is added,
// so a test can state a length that differs from the body.
bool HttpsTestServer::Exchange::respond(int status, std::string_view body,
                                        const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonFor(status) + "\r\n";
    bool hasLength = false;
    for (const auto& [n, v] : headers) {
        head += n + ": " + v + "\r\n";
        hasLength = hasLength || iequals(n, "content-length") || iequals(n, "transfer-encoding");
    }
    // 204 and 304 never carry a body, nor its length.
    bool bodyless = status == 204 || status == 304 || (status >= 100 && status < 200);
    if (!hasLength && !bodyless) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!send(head)) return false;
    // For a bodyless status the body argument is dropped, and the result is that of sending the
    // head.
    return bodyless || body.empty() || send(body);
}

HttpsTestServer::Handler HttpsTestServer::fixed(int status, std::string body,
                                                std::vector<std::pair<std::string, std::string>> headers) {
    // The lambda owns the body and headers and only reads them, so several connection threads can
    // run it at once.
    return [status, body = std::move(body), headers = std::move(headers)](Exchange& e) {
        e.respond(status, body, headers);
    };
}

// Shared by the public object, the acceptor and the connection threads. The handler, context, CA
// text, descriptors and port are set before the acceptor starts and are read without the lock
// afterwards. The stop flag, the lists and the count need the mutex.
struct HttpsTestServer::State {
    Handler handler;
    SslCtxPtr ctx;
    std::string caPem;
    Fd listener;
    Fd wake;  // eventfd: stop the accept loop
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::vector<Request> requests;
    std::size_t connections = 0;
    // Borrowed numbers, kept so the destructor can shut the sockets down. The Fd inside serve()
    // owns and closes them.
    std::vector<int> openSockets;
    // Finished threads stay here until the destructor joins them.
    std::list<std::thread> threads;
    std::thread acceptor;

    void acceptLoop();
    void serve(Fd socket);
};

namespace {

// Lives on the stack of serve() and borrows the SSL object and the state's lock, so a handler must
// not keep a reference to it after returning.
class SslExchange final : public HttpsTestServer::Exchange {
  public:
    SslExchange(SSL* ssl, HttpsTestServer::Request request, std::mutex& mutex,
                std::condition_variable& changed, const bool& stopping)
        : ssl_(ssl), request_(std::move(request)), mutex_(mutex), changed_(changed), stopping_(stopping) {}
    const HttpsTestServer::Request& request() const override { return request_; }
    bool send(std::string_view bytes) override {
        while (!bytes.empty()) {
            // SSL_write takes an int length, so the data goes out in pieces of at most 1 MiB. A 3
            // MiB body needs at least three calls.
            int n = SSL_write(ssl_, bytes.data(), int(std::min<std::size_t>(bytes.size(), 1 << 20)));
            if (n <= 0) return false;
            bytes.remove_prefix(std::size_t(n));
        }
        return true;
    }
    bool waitForStop(std::chrono::milliseconds d) override {
        std::unique_lock lock(mutex_);
        // New requests signal the same condition variable. The predicate keeps those wakeups from
        // ending the wait, and on timeout its value is the result.
        return changed_.wait_for(lock, d, [&] { return stopping_; });
    }

  private:
    SSL* ssl_;
    HttpsTestServer::Request request_;
    std::mutex& mutex_;
    std::condition_variable& changed_;
    const bool& stopping_;
};

}  // namespace

void HttpsTestServer::State::acceptLoop() {
    for (;;) {
        // The eventfd is polled beside the listener because the poll has no timeout: writing to
        // wake is how the destructor gets this thread out of it.
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // The lock is held from the stop check until the socket and thread are stored. The
        // destructor therefore either finds this socket in its list and shuts it down, or has set
        // the flag already and the connection is dropped here.
        std::lock_guard lock(mutex);
        if (stopping) {
            ::close(client);
            return;
        }
        ++connections;
        openSockets.push_back(client);
        threads.emplace_back([this, client] { serve(Fd(client)); });
    }
}

// Handles one connection from handshake to close. A failed handshake, a client that leaves early
// or a head that can't be parsed skips the handler but still reaches the deregistration at the
// end.
void HttpsTestServer::State::serve(Fd socket) {
    // A client that hangs up early must not kill the test process: with
    // SIGPIPE blocked on this thread a write to it just fails.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // Declared after the socket parameter, so the SSL object is freed before the descriptor is
    // closed.
    SslPtr ssl(SSL_new(ctx.get()));
    if (ssl && SSL_set_fd(ssl.get(), socket.get()) == 1 && SSL_accept(ssl.get()) == 1) {
        std::string head;
        char buffer[4096];
        // The whole text is searched again after each read, so a blank line split across two reads
        // is found. Reading stops once 65536 bytes are held without one, and such a request is
        // dropped unless the last read completed it.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            int n = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            head.append(buffer, std::size_t(n));
        }
        auto end = head.find("\r\n\r\n");
        // end + 2 keeps the CRLF of the last line and leaves out the blank line. Bytes after that,
        // such as the start of a body, are ignored.
        if (auto request = end == std::string::npos ? std::nullopt : parseHead(head.substr(0, end + 2))) {
            {
                // Recorded before the handler runs, so waitForRequests() can return while the
                // handler is still stalling.
                std::lock_guard lock(mutex);
                requests.push_back(*request);
            }
            changed.notify_all();
            SslExchange exchange(ssl.get(), std::move(*request), mutex, changed, stopping);
            handler(exchange);
            // Sends the TLS close notice, which lets the client tell a finished response from a
            // cut connection.
            SSL_shutdown(ssl.get());
        }
    }
    std::lock_guard lock(mutex);
    // Runs before socket closes the descriptor. Otherwise the system could reuse the number and
    // the destructor would shut down an unrelated descriptor.
    std::erase(openSockets, socket.get());
}

HttpsTestServer::HttpsTestServer(Handler handler, Options options) : state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);

    // A CA and a server certificate issued by it, both made now.
    PkeyPtr caKey = makeKey();
    X509Ptr ca = makeCertificate(caKey.get(), "Sundervale Test CA", nullptr, 1);
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must be set before the server certificate's authority key identifier, which is copied from
    // it.
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's size, so success is a positive number and not just 1.
    if (X509_sign(ca.get(), caKey.get(), EVP_sha256()) <= 0) fail("CA signature");

    PkeyPtr serverKey = makeKey();
    // With no names given, the common name falls back to "localhost" and the alternative-name
    // extension is left out.
    std::string first = options.certificateNames.empty() ? "localhost" : options.certificateNames.front();
    X509Ptr leaf = makeCertificate(serverKey.get(), first, ca.get(), 2);
    std::string names;
    // Two names "a.test" and "b.test" become "DNS:a.test,DNS:b.test".
    for (const auto& n : options.certificateNames) names += (names.empty() ? "DNS:" : ",DNS:") + n;
    addExtension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    if (!names.empty()) addExtension(leaf.get(), ca.get(), NID_subject_alt_name, names);
    addExtension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    if (X509_sign(leaf.get(), caKey.get(), EVP_sha256()) <= 0) fail("server signature");
    state_->caPem = toPem(ca.get());

    state_->ctx.reset(SSL_CTX_new(TLS_server_method()));
    if (!state_->ctx) fail("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(state_->ctx.get(), TLS1_2_VERSION);
    // The context takes its own references, so leaf and serverKey can be freed when the
    // constructor ends.
    if (SSL_CTX_use_certificate(state_->ctx.get(), leaf.get()) != 1 ||
        SSL_CTX_use_PrivateKey(state_->ctx.get(), serverKey.get()) != 1)
        fail("server credentials");

    state_->listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (state_->listener.get() < 0) throw std::runtime_error("HttpsTestServer: socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one, and getsockname() below reads the choice back into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(state_->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state_->listener.get(), 64) != 0 ||
        ::getsockname(state_->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("HttpsTestServer: listen");
    state_->port = ntohs(address.sin_port);
    state_->wake = Fd(::eventfd(0, EFD_CLOEXEC));
    if (state_->wake.get() < 0) throw std::runtime_error("HttpsTestServer: eventfd");
    // Started last, when everything it reads without the lock is set. The raw pointer holds
    // because the destructor joins this thread before it releases the state.
    state_->acceptor = std::thread([s = state_.get()] { s->acceptLoop(); });
}

HttpsTestServer::~HttpsTestServer() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the mutex, so a handler in waitForStop() can't check the flag, miss the change
        // and then sleep through the notification.
        state_->stopping = true;
        // Unblocks connection threads stuck in a read or write.
        for (int fd : state_->openSockets) ::shutdown(fd, SHUT_RDWR);
    }
    state_->changed.notify_all();
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(state_->wake.get(), &one, sizeof one);
    // Joined before the connection threads: once the acceptor has ended, no new thread can be
    // added to the list.
    state_->acceptor.join();
    std::list<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        threads.swap(state_->threads);
    }
    // Joined without the lock, because serve() takes the mutex as its last step and would
    // otherwise block forever.
    for (auto& t : threads) t.join();
}

std::uint16_t HttpsTestServer::port() const {
    return state_->port;
}

const std::string& HttpsTestServer::caPem() const {
    return state_->caPem;
}

std::string HttpsTestServer::connectTo(std::string_view host, std::uint16_t hostPort) const {
    return std::string(host) + ":" + std::to_string(hostPort) + ":127.0.0.1:" + std::to_string(state_->port);
}

std::vector<HttpsTestServer::Request> HttpsTestServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t HttpsTestServer::connectionCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

// Counts all requests since the server started, not those since the call. After two requests,
// waiting for the next one means passing 3.
bool HttpsTestServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= n; });
}

}  // namespace sv::testing
