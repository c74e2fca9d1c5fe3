/*
 * Runs a simulated device that serves one Mac at a time over loopback TCP and logs what happens as
 * events. Public calls that touch the connection hop onto one serial queue and wait, so the link,
 * its socket and the ping timer need no locks. Incoming frames go to the handshake until it yields
 * a session, and after that are opened and handled as control messages or video. Outgoing frames
 * join a per-link queue and leave one at a time. Statistics are computed afterwards from the event
 * list alone.
 */
#include "DeviceSimulator.h"

#include "DeviceHandshake.h"
#include "LinkFrame.h"
#include "MacMessages.h"
#include "core/SerialQueue.h"

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace sv::devicesim {

using asio::ip::tcp;
namespace sc = sv::securechannel;
using FrameKind = sc::SecureFrameKind;

const char* transportName(Transport transport) { return transport == Transport::Usb ? "usb" : "wifi"; }

namespace {

// Wall time rather than a steady clock, because latencies are differences against the capture
// times carried in the video frames.
std::int64_t wallMs(TimeSource& time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.wallNow().time_since_epoch()).count();
}

// One connection from a Mac. Lives on the simulator's queue only.
struct Link : std::enable_shared_from_this<Link> {
    explicit Link(asio::io_context& context, std::uint64_t id) : socket(context), id(id) {}
    tcp::socket socket;
    std::uint64_t id;
    std::unique_ptr<DeviceHandshake> handshake;
    // Null until the handshake succeeds; its presence is what switches handleFrame from handshake
    // messages to sealed frames.
    std::unique_ptr<sc::SecureSession> channel;
    std::string mode;
    std::array<std::uint8_t, 4> header{};
    // One buffer reused for every frame of the link. The next read starts only after the current
    // frame has been handled, so handlers can read it in place.
    Bytes payload;
    // The front element is the frame being written. Pushing to the back of a deque does not move
    // it, so the buffer handed to asio stays valid.
    std::deque<Bytes> writes;
    bool writing = false;
    std::string closeAfterWrites;  // non-empty: close with this reason once the queue is written
    bool closed = false;
    // The last control frame sealed by sendControl, kept for the replay fault; frames made by
    // other faults are not stored here.
    Bytes lastSealed;
};

}  // namespace

struct DeviceSimulator::Impl {
    Impl(SimulatorConfig c, EventLog& log)
        : config(std::move(c)),
          time(config.time ? *config.time : systemTime()),
          events(log),
          store(config.pairingFile.empty() ? DevicePairingStore() : DevicePairingStore(config.pairingFile)) {
        if (config.pairingCode.empty()) config.pairingCode = randomPairingCode();
        // A stored identity is reused, so Macs paired in an earlier run meet the same device key.
        // A fresh one is saved at once for the same reason.
        if (auto id = store.identity()) identity = *id;
        else {
            identity = generateIdentity();
            store.setIdentity(identity);
        }
        queue = std::make_unique<SerialQueue>("devicesim", time);
    }

    SimulatorConfig config;
    TimeSource& time;
    EventLog& events;
    DevicePairingStore store;
    KeyBytes identity;
    std::unique_ptr<SerialQueue> queue;  // declared last among the live parts: its thread uses all above

    // Queue-only state.
    std::unique_ptr<tcp::acceptor> acceptor;
    // The current connection, null when there is none. A replaced link may live on for a while in
    // its pending handlers.
    std::shared_ptr<Link> link;
    std::uint64_t nextLinkId = 1;
    // Belongs to the device rather than to a link, so it outlasts a reconnect until Resume. It
    // holds back sendControl only: handshake replies, reads and other injected frames go on.
    bool silenced = false;
    bool stopped = false;
    TimerHandle pingTimer;
    // Atomic, like secured, because port() and isSecured() read them without going through the
    // queue.
    std::atomic<std::uint16_t> boundPort{0};
    std::atomic<bool> secured{false};

    void record(EventKind kind, std::uint64_t connection, std::string text = {}) {
        Event e;
        e.kind = kind;
        e.connection = connection;
        e.text = std::move(text);
        events.append(std::move(e));
    }

    // --- listening ---------------------------------------------------------

    void listen() {
        // Each step below runs only while ec is clear, so the error reported is that of the first
        // step that failed.
        asio::error_code ec;
        auto address = asio::ip::make_address(config.host, ec);
        // make_address takes numeric addresses only, so a name such as "localhost" is refused here
        // too.
        if (ec || !address.is_loopback())
            throw std::runtime_error("the device simulator listens on loopback only, not on \"" + config.host + "\"");
        acceptor = std::make_unique<tcp::acceptor>(queue->context());
        tcp::endpoint endpoint(address, config.port);
        acceptor->open(endpoint.protocol(), ec);
        if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
        // Set before listening: accepted connections inherit it, and the
        // window they offer is fixed at the handshake.
        if (!ec && config.receiveBufferBytes > 0)
            acceptor->set_option(asio::socket_base::receive_buffer_size(config.receiveBufferBytes), ec);
        if (!ec) acceptor->bind(endpoint, ec);
        if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            // start() listens only while acceptor is null, so dropping it lets a later start() try
            // again.
            acceptor.reset();
            throw std::runtime_error("cannot listen on " + config.host + ":" + std::to_string(config.port) + ": " +
                                     ec.message());
        }
        // Read back from the socket, since with port 0 the system has chosen the number.
        boundPort = acceptor->local_endpoint().port();
        accept();
        armPing();
    }

    void accept() {
        if (!acceptor) return;
        // The id is used up only when the accept succeeds, so failed accepts leave no gaps. The
        // first link gets 1, which leaves 0 free to mean no link in events.
        auto next = std::make_shared<Link>(queue->context(), nextLinkId);
        acceptor->async_accept(next->socket, [this, next](const asio::error_code& ec) {
            // Closing the acceptor completes the pending accept with an error; without this check
            // the handler would try to listen again.
            if (stopped || !acceptor) return;
            if (!ec) {
                ++nextLinkId;
                begin(next);
            }
            // Accepting goes on while a link is active, which is how a new Mac can replace the
            // connected one.
            accept();
        });
    }

    // Each tick arms the next, even without a secured link or while silenced, so pings start again
    // by themselves once either changes.
    void armPing() {
        if (config.pingInterval <= Duration::zero()) return;
        pingTimer = time.schedule(queue->executor(), config.pingInterval, [this] {
            if (stopped) return;
            if (link && link->channel && !silenced) sendControl(*link, message::ping(double(wallMs(time))));
            armPing();
        });
    }

    // --- connection ---------------------------------------------------------

    void begin(const std::shared_ptr<Link>& next) {
        // A device serves one Mac at a time: a new connection replaces the old.
        if (link) end(link, "replaced by a new connection");
        // Set only after the old link has ended: end() takes the current link out of this member,
        // and would otherwise close the new one.
        link = next;
        asio::error_code ec;
        auto peer = next->socket.remote_endpoint(ec);
        // Small control frames go out at once instead of waiting to be merged with later ones.
        next->socket.set_option(tcp::no_delay(true), ec);
        record(EventKind::Connected, next->id, peer.address().to_string() + ":" + std::to_string(peer.port()));
        if (config.videoSink) config.videoSink->reset();
        // Built anew for each connection, which is why a changed handshake fault reaches only
        // links that start afterwards.
        HandshakeSettings settings{config.transport == Transport::Usb, config.deviceName, config.pairingCode,
                                   config.allowUsbTrust, config.handshakeFault, config.failureMessage};
        next->handshake = std::make_unique<DeviceHandshake>(identity, store, std::move(settings));
        for (auto& m : next->handshake->opening()) write(*next, encodeLinkFrame(toBytes(m)));
        readHeader(next);
    }

    // By value: callers pass the `link` member itself, which this resets.
    void end(std::shared_ptr<Link> l, std::string why) {
        // Several paths can end the same link, such as a failed read after a failed write; the
        // flag keeps it to one Disconnected event per link.
        if (l->closed) return;
        l->closed = true;
        // Only the current link may clear the shared state; ending any other must leave the active
        // connection alone.
        if (link == l) {
            link.reset();
            secured = false;
        }
        // Recorded before the socket closes, so a peer that sees the end finds it in the log.
        record(EventKind::Disconnected, l->id, why);
        asio::error_code ec;
        // Errors are ignored because the peer may have closed first. Handlers still pending on the
        // socket see closed and return.
        l->socket.shutdown(tcp::socket::shutdown_both, ec);
        l->socket.close(ec);
    }

    void protocolError(std::shared_ptr<Link> l, const std::string& what) {
        Event e;
        e.kind = EventKind::ProtocolError;
        e.connection = l->id;
        e.text = what;
        events.append(std::move(e));
        // The link may be closed on return, so callers must check closed before reading on. With
        // the option off, the error is only logged and the next frame is read.
        if (config.closeOnProtocolError) end(l, what);
    }

    void readHeader(const std::shared_ptr<Link>& l) {
        // The captured pointer keeps the link and its buffers alive until the read completes, even
        // if another connection has replaced it.
        asio::async_read(l->socket, asio::buffer(l->header), [this, l](const asio::error_code& ec, std::size_t) {
            if (l->closed) return;
            // An end of stream counts as a close by the Mac even after one to three header bytes;
            // inside a payload it is reported as a break in the middle of a frame.
            if (ec) return end(l, ec == asio::error::eof ? "closed by the Mac" : "read failed: " + ec.message());
            std::uint32_t length = decodeLengthPrefix(l->header);
            // Checked before the resize below, so a refused length never decides how much memory
            // is allocated.
            if (auto bad = checkFrameLength(length)) {
                // No later frame can be found in the stream after a bad length:
                // the link ends even when protocol errors are only recorded.
                protocolError(l, "invalid frame length: " + *bad);
                // Does nothing if protocolError has already ended the link.
                return end(l, "invalid frame length: " + *bad);
            }
            l->payload.resize(length);
            asio::async_read(l->socket, asio::buffer(l->payload), [this, l](const asio::error_code& ec2, std::size_t) {
                if (l->closed) return;
                if (ec2) return end(l, "closed or failed in the middle of a frame: " + ec2.message());
                handleFrame(l);
                if (!l->closed) readHeader(l);
            });
        });
    }

    void handleFrame(const std::shared_ptr<Link>& l) {
        if (!l->channel) return handleHandshake(l);
        // Read before open(), so that the event carries the number this frame was expected to
        // have.
        std::uint64_t sequence = l->channel->receiveSequence();
        sc::SecureSession::OpenedFrame opened;
        try {
            opened = l->channel->open(l->payload);
        } catch (const std::exception& e) {
            return protocolError(l, e.what());
        }
        if (opened.kind == FrameKind::video) return handleVideo(l, sequence, opened.message);
        handleControl(l, sequence, opened.message);
    }

    void handleHandshake(const std::shared_ptr<Link>& l) {
        DeviceHandshake::Step step = l->handshake->handle(l->payload);
        // Recorded once per link, however many later steps also report a mode.
        if (!step.mode.empty() && l->mode.empty()) {
            l->mode = step.mode;
            record(EventKind::ClientHello, l->id, step.mode);
        }
        // Queued before the state is acted on, so replies go out ahead of the hello message and
        // ahead of a close after refusal.
        for (auto& reply : step.replies) write(*l, encodeLinkFrame(toBytes(reply)));
        switch (step.state) {
            case DeviceHandshake::Step::State::Waiting:
            case DeviceHandshake::Step::State::Silent: break;
            case DeviceHandshake::Step::State::Refused:
                record(EventKind::HandshakeRefused, l->id, step.detail);
                // A refusing device closes once its answer is out.
                l->closeAfterWrites = "closed by the device after refusing the handshake";
                // With a reply in the queue, writeNext closes the link when the queue runs empty.
                // Without one no write would ever complete to do it, so the link ends here.
                if (!l->writing) end(l, l->closeAfterWrites);
                break;
            case DeviceHandshake::Step::State::Secured:
                // From here on incoming frames are opened by the session, and sendControl stops
                // refusing.
                l->channel = std::move(step.session);
                if (link == l) secured = true;
                record(EventKind::Secured, l->id, step.mode);
                if (config.sendHelloWhenSecured && !silenced) {
                    ScreenDescription screen = config.screen;
                    sendControl(*l, message::hello(screen));
                }
                break;
        }
    }

    void handleControl(const std::shared_ptr<Link>& l, std::uint64_t sequence, const Bytes& plaintext) {
        std::string text = toText(plaintext);
        MacMessage m = parseMacMessage(text);
        Event e;
        e.connection = l->id;
        e.sequence = sequence;
        e.text = std::move(text);
        // A malformed message is logged with its problem and the link stays up. Unlike a frame
        // that does not open, it is no protocol error.
        e.problem = m.problem;
        switch (m.kind) {
            case MacMessage::Kind::Pong: e.kind = EventKind::Pong; break;
            case MacMessage::Kind::Ping: e.kind = EventKind::Ping; break;
            case MacMessage::Kind::Cursor: e.kind = EventKind::Cursor; break;
            case MacMessage::Kind::CursorImage: e.kind = EventKind::CursorImage; break;
            case MacMessage::Kind::Unknown: e.kind = EventKind::UnknownControl; break;
        }
        e.pong = std::move(m.pong);
        e.ping = std::move(m.ping);
        e.cursor = std::move(m.cursor);
        e.cursorImage = std::move(m.cursorImage);
        events.append(std::move(e));
    }

    void handleVideo(const std::shared_ptr<Link>& l, std::uint64_t sequence, const Bytes& plaintext) {
        auto parsed = parseVideoPayload(plaintext);
        if (auto* why = std::get_if<std::string>(&parsed)) return protocolError(l, *why);
        auto& payload = std::get<VideoPayload>(parsed);
        VideoFrameInfo info;
        info.sequence = sequence;
        info.captureMs = payload.captureMs;
        info.sendMs = payload.sendMs;
        info.receivedMs = wallMs(time);
        // Taken before the bytes are moved out below; statistics use this count, so it also holds
        // when the bytes are dropped later.
        info.annexBBytes = payload.annexB.size();
        info.keyFrame = payload.keyFrame;
        info.nalTypes = payload.nalTypes;
        info.annexB = std::move(payload.annexB);
        DecodeResult decoded;
        // Decoding runs on the queue itself, so a slow sink delays the next read and every other
        // call waiting on the queue.
        if (config.videoSink) decoded = config.videoSink->decode(info);
        std::int64_t decodedAt = wallMs(time);
        if (!config.keepVideoPayloads) {
            // Only after the sink has seen the bytes. clear() alone would keep the capacity, and
            // every logged frame would go on holding its memory.
            info.annexB.clear();
            info.annexB.shrink_to_fit();
        }
        Event e;
        e.kind = EventKind::Video;
        e.connection = l->id;
        e.sequence = sequence;
        // A decoder error takes precedence over a layout problem. summarize() counts decoder
        // errors by this exact prefix, so the two must change together.
        e.problem = decoded.error.empty() ? payload.layoutProblem : "decoder: " + decoded.error;
        std::int64_t captureMs = info.captureMs;
        e.video = std::move(info);
        events.append(std::move(e));
        // One event per picture, all with the same latency: captured at 1000 ms and decoded at
        // 1045 ms gives 45 for each.
        for (int i = 0; i < decoded.pictures; ++i) {
            Event d;
            d.kind = EventKind::VideoDecoded;
            d.connection = l->id;
            d.sequence = sequence;
            d.latencyMs = double(decodedAt - captureMs);
            events.append(std::move(d));
        }
    }

    // --- writing ------------------------------------------------------------

    void write(Link& l, Bytes frame) {
        if (l.closed) return;
        l.writes.push_back(std::move(frame));
        // asio allows one composed write at a time on a socket; a second one started now could mix
        // its bytes into the first frame.
        if (!l.writing) writeNext(l);
    }

    void writeNext(Link& l) {
        if (l.writes.empty()) {
            l.writing = false;
            // Reached only once every queued frame has been handed to the system, so a final
            // answer goes out before the close.
            if (!l.closeAfterWrites.empty()) end(l.shared_from_this(), l.closeAfterWrites);
            return;
        }
        l.writing = true;
        asio::async_write(l.socket, asio::buffer(l.writes.front()),
                          [this, self = l.shared_from_this()](const asio::error_code& ec, std::size_t) {
                              if (self->closed) return;
                              // Removed only now, because the pending write was still reading from
                              // this element.
                              self->writes.pop_front();
                              if (ec) return end(self, "write failed: " + ec.message());
                              writeNext(*self);
                          });
    }

    // Needs an established channel. Each call uses up a send sequence number, so frames must be
    // written in the order they were sealed.
    Bytes sealFrame(Link& l, const std::string& text, FrameKind kind) {
        // Everything runs on the one queue, so the lock only satisfies the
        // session's contract: nothing else seals on this link.
        return l.channel->withSendLock([&](sc::SecureSession::SendGuard& guard) {
            return l.channel->seal(guard, toBytes(text), kind);
        });
    }

    bool sendControl(Link& l, const std::string& text) {
        // Refused before sealing: a frame sealed but not written would leave a gap in the
        // sequence.
        if (!l.channel || l.closed || silenced) return false;
        try {
            Bytes sealed = sealFrame(l, text, FrameKind::control);
            l.lastSealed = sealed;
            write(l, encodeLinkFrame(sealed));
        } catch (const std::exception& e) {
            record(EventKind::ProtocolError, l.id, std::string("seal failed: ") + e.what());
            return false;
        }
        // Sent means queued for writing; a later write failure shows up as a Disconnected event.
        record(EventKind::Sent, l.id, text);
        return true;
    }

    void inject(const Fault& fault) {
        record(EventKind::FaultInjected, link ? link->id : 0, faultName(fault));
        // Silence and Resume come before the link check because they also work with no Mac
        // connected.
        if (fault.kind == Fault::Kind::Silence) {
            silenced = true;
            return;
        }
        if (fault.kind == Fault::Kind::Resume) {
            silenced = false;
            return;
        }
        if (!link) return;
        Link& l = *link;
        const std::string probe = message::ping(double(wallMs(time)));
        try {
            switch (fault.kind) {
                case Fault::Kind::CloseMidPayload: {
                    Bytes body = l.channel ? sealFrame(l, probe, FrameKind::control) : toBytes(probe);
                    Bytes frame = encodeLinkFrame(body);
                    // The prefix still announces the full body but only half follows: for a body
                    // of 60 bytes, it says 60 and 34 bytes go out in all.
                    frame.resize(4 + body.size() / 2);
                    write(l, std::move(frame));
                    // Setting this after write() is early enough, since the write's completion
                    // runs later on this same queue. Frames queued earlier still go out whole.
                    l.closeAfterWrites = "closed by the device in the middle of a frame";
                    break;
                }
                case Fault::Kind::BadLength: {
                    Bytes frame = encodeLengthPrefix(fault.length);
                    // An acceptable length gets that many zero bytes, so the frame is complete but
                    // its content is not valid; for an unacceptable one the prefix goes alone.
                    if (!checkFrameLength(fault.length)) frame.resize(4 + fault.length, 0);
                    write(l, std::move(frame));
                    break;
                }
                case Fault::Kind::ReplayLastFrame:
                    // The same sealed bytes go out again under their old sequence number. Nothing
                    // is sent if no control message has gone out on this link.
                    if (!l.lastSealed.empty()) write(l, encodeLinkFrame(l.lastSealed));
                    break;
                case Fault::Kind::AlteredFrame:
                    if (l.channel) {
                        Bytes sealed = sealFrame(l, probe, FrameKind::control);
                        sealed[10] ^= 0x01;  // first ciphertext byte, behind the 10-byte header
                        write(l, encodeLinkFrame(sealed));
                    }
                    break;
                case Fault::Kind::SealedVideoFrame:
                    // Correctly sealed and in sequence; only the kind is wrong, as video otherwise
                    // flows from the Mac to the device.
                    if (l.channel) write(l, encodeLinkFrame(sealFrame(l, probe, FrameKind::video)));
                    break;
                case Fault::Kind::PlainFrame: write(l, encodeLinkFrame(toBytes(probe))); break;
                case Fault::Kind::SkipSequence:
                    // The sealed frame is dropped on purpose: if it took number 5, the next frame
                    // the Mac receives carries 6.
                    if (l.channel) sealFrame(l, probe, FrameKind::control);
                    break;
                case Fault::Kind::Close: end(link, "closed by the device"); break;
                case Fault::Kind::Silence:
                case Fault::Kind::Resume: break;
            }
        } catch (const std::exception& e) {
            record(EventKind::ProtocolError, l.id, std::string("fault failed: ") + e.what());
        }
    }

    void shutdown() {
        // Set first, so that handlers already waiting on the queue return without accepting or
        // arming the ping timer again.
        stopped = true;
        pingTimer.cancel();
        asio::error_code ec;
        if (acceptor) acceptor->close(ec);
        acceptor.reset();
        if (link) end(link, "simulator stopped");
    }
};

// events_ is declared before impl_, so it is built while config is still intact, and it outlives
// the Impl that refers to it.
DeviceSimulator::DeviceSimulator(SimulatorConfig config)
    : events_(std::make_unique<EventLog>(config.time ? *config.time : systemTime())),
      impl_(std::make_unique<Impl>(std::move(config), *events_)) {}

DeviceSimulator::~DeviceSimulator() { stop(); }

std::uint16_t DeviceSimulator::start() {
    std::exception_ptr error;
    impl_->queue->sync([&] {
        try {
            // A repeated start() keeps the existing listener and returns its port.
            if (!impl_->acceptor && !impl_->stopped) impl_->listen();
        } catch (...) {
            // Carried back by pointer so that it is thrown to the caller of start() rather than on
            // the queue.
            error = std::current_exception();
        }
    });
    if (error) std::rethrow_exception(error);
    return port();
}

void DeviceSimulator::stop() {
    if (!impl_ || !impl_->queue) return;
    // Sockets and timer are closed on the queue while it still runs; only then is the queue
    // destroyed. A second stop() finds no queue and returns.
    impl_->queue->sync([&] { impl_->shutdown(); });
    impl_->queue.reset();  // joins the thread; pending handlers are dropped
}

std::uint16_t DeviceSimulator::port() const { return impl_->boundPort; }

bool DeviceSimulator::send(const std::string& controlJson) {
    bool sent = false;
    if (!impl_->queue) return false;
    impl_->queue->sync([&] { sent = impl_->link && impl_->sendControl(*impl_->link, controlJson); });
    return sent;
}

void DeviceSimulator::inject(const Fault& fault) {
    if (impl_->queue) impl_->queue->sync([&] { impl_->inject(fault); });
}

void DeviceSimulator::setHandshakeFault(HandshakeFault fault) {
    if (impl_->queue) impl_->queue->sync([&] { impl_->config.handshakeFault = fault; });
}

void DeviceSimulator::setScreen(const ScreenDescription& screen) {
    if (impl_->queue) impl_->queue->sync([&] { impl_->config.screen = screen; });
}

void DeviceSimulator::closeConnection() {
    if (impl_->queue)
        impl_->queue->sync([&] {
            if (impl_->link) impl_->end(impl_->link, "closed by the device");
        });
}

bool DeviceSimulator::isSecured() const { return impl_->secured; }
const std::string& DeviceSimulator::pairingCode() const { return impl_->config.pairingCode; }
KeyBytes DeviceSimulator::publicKey() const { return publicKeyOf(impl_->identity); }
// Usable from any thread while a handshake runs, because the store does its own locking.
DevicePairingStore& DeviceSimulator::pairings() { return impl_->store; }

namespace {
LatencySummary summarizeLatency(std::vector<double> samples) {
    LatencySummary s;
    s.samples = samples.size();
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    // For an even count this is the upper of the two middle values: with 4 samples, the third
    // smallest.
    s.medianMs = samples[samples.size() / 2];
    // 200 samples give index 198, the second largest; 10 give 9.9, cut to index 9, the largest.
    // Below 100 samples this is simply the maximum.
    s.p99Ms = samples[std::min(samples.size() - 1, static_cast<std::size_t>(double(samples.size()) * 0.99))];
    return s;
}
}  // namespace

SimulatorStats summarize(const std::vector<Event>& events) {
    SimulatorStats s;
    std::vector<double> decode, arrival;
    std::int64_t firstMs = 0, lastMs = 0;
    std::uint64_t bytesAfterFirst = 0;
    for (const auto& e : events) {
        // Problems of video events concern layout or decoding, not the form of a message text, so
        // they are left out here.
        if (!e.problem.empty() && e.kind != EventKind::Video) ++s.malformedMessages;
        switch (e.kind) {
            case EventKind::Connected: ++s.connections; break;
            case EventKind::ClientHello: s.lastMode = e.text; break;
            case EventKind::HandshakeRefused: ++s.refusedHandshakes; break;
            case EventKind::Secured: ++s.securedConnections; break;
            case EventKind::Pong: ++s.pongs; break;
            case EventKind::Ping: ++s.pings; break;
            case EventKind::Cursor: ++s.cursors; break;
            case EventKind::CursorImage: ++s.cursorImages; break;
            case EventKind::UnknownControl: ++s.unknownControl; break;
            case EventKind::ProtocolError: ++s.protocolErrors; break;
            case EventKind::VideoDecoded:
                ++s.decodedFrames;
                if (e.latencyMs) decode.push_back(*e.latencyMs);
                break;
            case EventKind::Video: {
                // An event of kind Video must carry its frame info, as those from handleVideo do;
                // it is read without a check.
                const auto& v = *e.video;
                ++s.videoFrames;
                if (v.keyFrame) ++s.keyFrames;
                s.videoBytes += v.annexBBytes;
                if (e.problem.rfind("decoder: ", 0) == 0) ++s.decodeErrors;
                arrival.push_back(double(v.receivedMs - v.captureMs));
                // The measured time starts when the first frame arrives, so its own bytes are left
                // out of the rate.
                if (s.videoFrames == 1) firstMs = v.receivedMs;
                else bytesAfterFirst += v.annexBBytes;
                lastMs = v.receivedMs;
                break;
            }
            default: break;
        }
    }
    // With 500,000 bytes after the first frame and arrivals from 1000 to 3000 ms, this is
    // 4,000,000 bits over 2 s, or 2 Mbps. A single frame leaves the rate at 0.
    if (lastMs > firstMs) s.videoMbps = double(bytesAfterFirst) * 8.0 / (double(lastMs - firstMs) / 1000.0) / 1e6;
    s.decodeLatency = summarizeLatency(std::move(decode));
    s.arrivalLatency = summarizeLatency(std::move(arrival));
    return s;
}

SimulatorStats DeviceSimulator::stats() const { return summarize(events_->snapshot()); }

}  // namespace sv::devicesim
