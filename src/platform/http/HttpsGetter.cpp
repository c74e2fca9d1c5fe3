/*
 * Fetches one https resource with libcurl and lets the caller's callbacks decide which redirects
 * to follow and which bodies to read. HttpsGetter builds a Transfer for a call, and the Transfer
 * runs one Hop after another, with curl's own redirect handling switched off. During a hop, curl's
 * callbacks fill the Hop and may stop the transfer on purpose, so the Hop's flags are read before
 * curl's result code. One deadline spans the hops, while the idle limit restarts with each hop and
 * with received data. Cancelling from another thread wakes the waiting loop through a shared
 * WakeTarget. Failures leave as HttpsError, cancellation as CancellationError, and an exception
 * from the header-stage callbacks is rethrown unchanged.
 */
#include "platform/http/HttpsGetter.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "core/Text.h"
#include "platform/http/ResponseHead.h"

namespace sv::http {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Keeps the easy handle attached to the multi handle for one hop.
class Attachment {
  public:
    Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        curl_multi_add_handle(multi_, easy_);
    }
    // Runs on every way out of the hop, exceptions included. curl wants an easy handle removed
    // from its multi handle before it is reset for another hop or cleaned up.
    ~Attachment() { curl_multi_remove_handle(multi_, easy_); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

  private:
    CURLM* multi_;
    CURL* easy_;
};

// The outcome is kept for the life of the process: after a failed first attempt, each later call
// throws too, without trying again.
void initialiseCurlOnce() {
    // Thread-safe in this libcurl; a function-local static runs it once.
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    if (!initialised) throw HttpsError(HttpsError::Code::transferFailed, "libcurl could not be initialised");
}

// Takes the list over and hands back the longer one; curl copies the text of the line.
Slist append(Slist list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) throw HttpsError(HttpsError::Code::transferFailed, "out of memory");
    // The grown list contains the old nodes, so the old owner must let go or they would be freed
    // twice. When curl returns null the old list is unchanged and still owned by the parameter,
    // which frees it during the throw.
    list.release();
    return Slist(grown);
}

// What one hop saw and decided, filled by curl's callbacks.
struct Hop {
    // The request and the URL are borrowed. The URL is the one run() holds as current, so it must
    // not change until the hop is over.
    const HttpsRequest* request = nullptr;
    const Url* url = nullptr;
    // Moved forward by each head line and each piece of body. Name lookup, connecting and the TLS
    // handshake do not touch it, so they count as idle time.
    Clock::time_point lastActivity;

    ResponseHead head;
    std::optional<Url> redirect;  // set: the policy follows this redirect
    bool endAtHead = false;       // the final response's body is not wanted
    // Tells runHop that the size cap stopped the transfer, which curl itself would report just as
    // a write error.
    bool tooLarge = false;
    std::vector<std::uint8_t> body;
    // An exception thrown by the caller's policy, carried past curl's C frames.
    std::exception_ptr policyError;

    // One line of a response head. Returns false to stop the transfer.
    bool onHeaderLine(std::string_view line) {
        lastActivity = Clock::now();
        // A line that does not end the head lets the transfer go on; the one that does passes the
        // decision to onHeadEnd.
        return !head.addLine(line) || onHeadEnd();
    }

    // The redirect question comes first. A redirect the caller declines, or any redirect when no
    // followRedirect is set, is then treated as the final response and offered to readBody.
    // Without a readBody the response ends at its head, with an empty body.
    bool onHeadEnd() {
        if (auto target = redirectTarget(head, *url);
            target && request->followRedirect && request->followRedirect(*target)) {
            redirect = std::move(target);
            return false;
        }
        if (!request->readBody || !request->readBody(head.status())) {
            endAtHead = true;
            return false;
        }
        // Room for what was announced, never more than the cap.
        body.reserve(
            std::size_t(std::min<std::uint64_t>(head.contentLength().value_or(0), request->maxBodyBytes)));
        return true;
    }

    bool onBody(const char* data, std::size_t size) {
        lastActivity = Clock::now();
        // Subtracting keeps the sum from overflowing, and cannot wrap because the body never grows
        // past the cap. With a cap of 10 and 8 bytes held, a piece of 2 fits and a piece of 3
        // stops the transfer before anything of it is stored.
        if (size > request->maxBodyBytes - body.size()) {
            tooLarge = true;
            return false;
        }
        body.insert(body.end(), data, data + size);
        return true;
    }
};

// A return value other than the byte count makes curl abort with a write error. Returning 0 is
// therefore how the Hop ends a transfer early; runHop finds the reason in the Hop's fields.
size_t headerCallback(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    std::size_t n = size * count;
    try {
        return hop->onHeaderLine(std::string_view(data, n)) ? n : 0;
    } catch (...) {
        hop->policyError = std::current_exception();
        return 0;
    }
}

size_t writeCallback(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    std::size_t n = size * count;
    return hop->onBody(data, n) ? n : 0;
}

HttpsError errorFor(CURLcode code, const char* message) {
    using C = HttpsError::Code;
    // The error buffer usually says more than the generic text for the code, but curl may leave it
    // empty.
    std::string detail = (message && *message) ? message : curl_easy_strerror(code);
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return HttpsError(C::invalidURL, detail);
        case CURLE_COULDNT_RESOLVE_HOST:
            return HttpsError(C::cannotFindHost, detail);
        case CURLE_COULDNT_CONNECT:
            return HttpsError(C::cannotConnect, detail);
        case CURLE_OPERATION_TIMEDOUT:
            return HttpsError(C::timedOut, detail);
        // A certificate that was judged and rejected is kept apart from the group below, where the
        // secure connection itself could not be set up.
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return HttpsError(C::serverCertificateUntrusted, detail);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_USE_SSL_FAILED:
            return HttpsError(C::secureConnectionFailed, detail);
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return HttpsError(C::networkConnectionLost, detail);
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING:
            return HttpsError(C::badServerResponse, detail);
        // The write error caused by a deliberate stop would land here, but runHop deals with those
        // stops before it calls this function.
        default:
            return HttpsError(C::transferFailed, detail);
    }
}

// Rounds up and returns at least 1, so 2.3 ms gives 3 and a moment already past gives 1. Rounding
// down would turn the last fraction of a millisecond into 0, and the polling loop would spin until
// the limit was reached.
long millisecondsUntil(Clock::time_point t, Clock::time_point now) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
    return long(std::max<std::int64_t>(ms, 1));
}

// curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
// expects. That is why numeric options are passed as long, such as 0L.
template <class T>
void set(CURL* easy, CURLoption option, T value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK)
        throw HttpsError(HttpsError::Code::transferFailed, "libcurl refused an option");
}

// The multi handle as a cancelling thread may reach it: the handler that wakes
// the transfer can still be running on another thread when the transfer ends,
// so it goes through this lock, and the transfer detaches before cleanup.
struct WakeTarget {
    std::mutex mutex;
    CURLM* multi = nullptr;

    // curl_multi_wakeup may be called from another thread while the transfer polls. If no poll is
    // under way, the next one returns at once, so a wake between the loop's cancel check and its
    // poll is not lost.
    void wake() {
        std::lock_guard lock(mutex);
        if (multi) curl_multi_wakeup(multi);
    }
    void detach() {
        std::lock_guard lock(mutex);
        multi = nullptr;
    }
};

// Holds references to the transport, the request and the token, which must outlive it. The handles
// and header lists are made once and serve all hops.
class Transfer {
  public:
    Transfer(const HttpsTransport& transport, const HttpsRequest& request, const CancelToken& token)
        : transport_(transport), request_(request), token_(token) {
        initialiseCurlOnce();
        easy_.reset(curl_easy_init());
        multi_.reset(curl_multi_init());
        if (!easy_ || !multi_) throw HttpsError(HttpsError::Code::transferFailed, "out of memory");
        // curl would add "Accept: */*" on its own; a caller that wants an Accept
        // field names it, one that does not sends none.
        bool hasAccept = false;
        for (const auto& h : request_.headers) {
            headers_ = append(std::move(headers_), h.name + ": " + h.value);
            hasAccept = hasAccept || equalsIgnoringCase(h.name, "accept");
        }
        // A field name with nothing after the colon tells curl to leave that field out.
        if (!hasAccept) headers_ = append(std::move(headers_), "Accept:");
        for (const auto& entry : transport_.connectTo) connectTo_ = append(std::move(connectTo_), entry);
        // Set without the lock, since no cancel handler exists until run() registers one.
        wake_->multi = multi_.get();
    }
    // The destructor body runs before the members are destroyed, so a late wake finds null instead
    // of a multi handle that has been cleaned up.
    ~Transfer() { wake_->detach(); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    HttpsResponse run() {
        // Fixed once for the whole chain: with a total of 10 s, a first hop that takes 7 s leaves
        // 3 s for the rest.
        auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(request_.totalTimeout);
        Url current = request_.url;
        // Checks the starting URL. On later hops the protocol option refuses other schemes, and
        // errorFor reports that as invalidURL too.
        if (current.scheme() != "https")
            throw HttpsError(HttpsError::Code::invalidURL, "only https is fetched");
        // Cancelling wakes the wait below, which then stops the transfer.
        auto registration = token_.onCancel([wake = wake_] { wake->wake(); });
        for (int followed = 0;; ++followed) {
            Hop hop = runHop(current, deadline);
            if (hop.redirect) {
                // With maxRedirects at 2, the redirects met at followed 0 and 1 are taken and the
                // third one throws. With 0, the first one the policy accepts throws.
                if (followed >= request_.maxRedirects) throw HttpsError(HttpsError::Code::tooManyRedirects);
                current = std::move(*hop.redirect);
                continue;
            }
            HttpsResponse response{hop.head.status(), std::move(current), std::move(hop.body), followed};
            return response;
        }
    }

  private:
    Hop runHop(const Url& url, Clock::time_point deadline) {
        CURL* easy = easy_.get();
        // Clears every option, including the pointers to the previous hop's Hop, so all of them
        // must be set again below. Open connections survive a reset.
        curl_easy_reset(easy);
        Hop hop;
        hop.request = &request_;
        hop.url = &url;
        hop.lastActivity = Clock::now();
        // Otherwise a failure without its own message could be reported with the text of an
        // earlier hop.
        std::fill(std::begin(errorText_), std::end(errorText_), '\0');

        set(easy, CURLOPT_URL, url.text().c_str());
        set(easy, CURLOPT_PROTOCOLS_STR, "https");
        set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        set(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // An empty proxy means none, whatever the environment says.
        set(easy, CURLOPT_PROXY, "");
        set(easy, CURLOPT_NOSIGNAL, 1L);
        set(easy, CURLOPT_HTTPGET, 1L);
        set(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        set(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        set(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
        set(easy, CURLOPT_HTTPHEADER, headers_.get());
        if (connectTo_) set(easy, CURLOPT_CONNECT_TO, connectTo_.get());
        // The given roots take the place of curl's default file and directory, which are cleared
        // here. curl copies the blob and does not write through the pointer, so the const_cast
        // leaves the transport untouched. With no roots given, curl's defaults stay in force.
        if (!transport_.trustedRootsPem.empty()) {
            curl_blob blob{const_cast<char*>(transport_.trustedRootsPem.data()),
                           transport_.trustedRootsPem.size(), CURL_BLOB_COPY};
            set(easy, CURLOPT_CAINFO_BLOB, &blob);
            set(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
            set(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
        set(easy, CURLOPT_HEADERFUNCTION, &headerCallback);
        set(easy, CURLOPT_HEADERDATA, &hop);
        set(easy, CURLOPT_WRITEFUNCTION, &writeCallback);
        set(easy, CURLOPT_WRITEDATA, &hop);
        set(easy, CURLOPT_ERRORBUFFER, errorText_);
        auto now = Clock::now();
        // A redirect can arrive just as time runs out; this keeps the next hop from starting.
        if (now >= deadline) throw HttpsError(HttpsError::Code::timedOut, "deadline passed");
        // The loop below enforces both limits exactly; curl keeps them too, a
        // second later, only as a backstop (its own clock readings are cached
        // and could end a transfer a little early).
        constexpr long backstopMs = 1000;
        // With 5000 ms left and an idle limit of 30000 ms, both of curl's limits become 6000 ms.
        // Connecting gets the smaller of the two because it also counts as idle time.
        long remainingMs = millisecondsUntil(deadline, now);
        long idleMs =
            millisecondsUntil(now + std::chrono::duration_cast<Clock::duration>(request_.idleTimeout), now);
        set(easy, CURLOPT_TIMEOUT_MS, remainingMs + backstopMs);
        set(easy, CURLOPT_CONNECTTIMEOUT_MS, std::min(remainingMs, idleMs) + backstopMs);

        CURLcode result = drive(hop, deadline);
        // The order matters. A policy error, an accepted redirect, an unwanted body and an
        // oversized one all make curl report a failure, so they must be recognised before the
        // result code is looked at.
        if (hop.policyError) std::rethrow_exception(hop.policyError);
        if (hop.redirect || hop.endAtHead) return hop;
        if (hop.tooLarge) throw HttpsError(HttpsError::Code::bodyTooLarge);
        if (result != CURLE_OK) throw errorFor(result, errorText_);
        if (!hop.head.complete()) throw HttpsError(HttpsError::Code::badServerResponse, "no response head");
        return hop;
    }

    // Runs curl on the calling thread until the hop ends, sleeping in curl_multi_poll between
    // steps. Limits and cancellation throw from here, and the Attachment then detaches the handle.
    CURLcode drive(Hop& hop, Clock::time_point deadline) {
        CURL* easy = easy_.get();
        CURLM* multi = multi_.get();
        Attachment attached(multi, easy);
        auto idle = std::chrono::duration_cast<Clock::duration>(request_.idleTimeout);
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK)
                throw HttpsError(HttpsError::Code::transferFailed, "libcurl failed");
            // Checked before the time limits, so a hop that finished in this step is accepted even
            // if a limit has just passed.
            if (running == 0) break;
            if (token_.isCancelled()) throw CancellationError();
            auto now = Clock::now();
            if (now >= deadline) throw HttpsError(HttpsError::Code::timedOut, "total time limit");
            if (now - hop.lastActivity >= idle)
                throw HttpsError(HttpsError::Code::timedOut, "idle time limit");
            auto wakeAt = std::min(deadline, hop.lastActivity + idle);
            // Sleeps until the nearer limit, but at most a second, which also keeps the value
            // within an int. Network traffic or a wake ends the sleep sooner.
            int waitMs = int(std::min<long>(millisecondsUntil(wakeAt, now), 1000));
            if (curl_multi_poll(multi, nullptr, 0, waitMs, nullptr) != CURLM_OK)
                throw HttpsError(HttpsError::Code::transferFailed, "libcurl failed");
        }
        // Cancellation wins over a hop that has already finished, and over an error thrown by the
        // policy.
        if (token_.isCancelled()) throw CancellationError();
        int queued = 0;
        // The transfer's own result travels in curl's message queue; curl_multi_perform reports
        // just the state of the multi handle.
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) return msg->data.result;
        }
        return CURLE_OK;
    }

    const HttpsTransport& transport_;
    const HttpsRequest& request_;
    const CancelToken& token_;
    EasyHandle easy_;
    MultiHandle multi_;
    std::shared_ptr<WakeTarget> wake_ = std::make_shared<WakeTarget>();
    // curl keeps pointers to both lists and to the error buffer without copying them, so they are
    // members that last through all hops.
    Slist headers_;
    Slist connectTo_;
    char errorText_[CURL_ERROR_SIZE] = {};
};

// Has no default case, so a compiler can warn when a new code lacks a text.
std::string describe(HttpsError::Code code) {
    using C = HttpsError::Code;
    switch (code) {
        case C::invalidURL:
            return tr("The URL is not supported.");
        case C::cannotFindHost:
            return tr("A server with the specified hostname could not be found.");
        case C::cannotConnect:
            return tr("Could not connect to the server.");
        case C::secureConnectionFailed:
            return tr("An SSL error has occurred and a secure connection to the server cannot be made.");
        case C::serverCertificateUntrusted:
            return tr("The certificate for this server is invalid.");
        case C::timedOut:
            return tr("The request timed out.");
        case C::networkConnectionLost:
            return tr("The network connection was lost.");
        case C::badServerResponse:
            return tr("The server returned a bad response.");
        case C::bodyTooLarge:
            return tr("The response is larger than allowed.");
        case C::tooManyRedirects:
            return tr("There were too many redirects.");
        case C::transferFailed:
            break;
    }
    return tr("The transfer failed.");
}

}  // namespace

// what() carries the translated text for the user, chosen when the error is built; the technical
// detail is stored separately.
HttpsError::HttpsError(Code code, std::string detail)
    : std::runtime_error(describe(code)), code_(code), detail_(std::move(detail)) {}

// Blocks the calling thread until the fetch ends. Each call has its own curl handles, so calls
// share no connections.
HttpsResponse HttpsGetter::get(const HttpsRequest& request, const CancelToken& token) const {
    token.throwIfCancelled();
    Transfer transfer(transport_, request, token);
    return transfer.run();
}

// The parameters are taken by value because a coroutine can outlive its caller's arguments.
Flow<HttpsResponse> HttpsGetter::fetch(Executor& worker, HttpsRequest request, CancelToken token) const {
    Continuation<HttpsResponse> done;
    // The job carries its own copies of the getter, request and token, so it does not depend on
    // this coroutine's frame while it runs. Whatever get() throws, cancellation included, is
    // passed on through the continuation and does not escape into the worker.
    worker.post([done, getter = *this, request = std::move(request), token]() {
        try {
            done.resume(getter.get(request, token));
        } catch (...) {
            done.fail(std::current_exception());
        }
    });
    co_return co_await done.wait(token);
}

}  // namespace sv::http
