#pragma once
// A minimal Mac side for the simulator's tests, written straight on the secure
// channel: a blocking loopback socket, the client half of the handshake, and
// sealed frames both ways. Every read has a generous time limit so a broken
// simulator fails the test instead of hanging it.

#include "device-sim/LinkFrame.h"
#include "securechannel/SecureChannelLabels.h"
#include "securechannel/SecureData.h"
#include "securechannel/SecureHandshake.h"
#include "securechannel/SecureHandshakeMessages.h"
#include "securechannel/SecureIdentity.h"
#include "securechannel/SecureSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace sv::devicesim::testing {

namespace sc = sv::securechannel;

class MacPeer {
public:
    explicit MacPeer(std::uint16_t port, const sc::SecureIdentity& identity) : identity_(identity) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval limit{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
    }
    // Over a connected stream someone else opened (a USB tunnel); takes the descriptor.
    MacPeer(int fd, const sc::SecureIdentity& identity) : identity_(identity), fd_(fd) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);  // asio left it non-blocking
        timeval limit{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~MacPeer() { ::close(fd_); }

    void writeRaw(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            done += static_cast<std::size_t>(n);
        }
    }
    void writeFrame(const Bytes& payload) { writeRaw(encodeLinkFrame(payload)); }
    void writeFrame(const std::string& text) { writeFrame(toBytes(text)); }
    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

    // Exactly `n` bytes, or fewer when the stream ends first.
    Bytes readExactly(std::size_t n) {
        Bytes out(n);
        std::size_t done = 0;
        while (done < n) {
            auto got = ::recv(fd_, out.data() + done, n - done, 0);
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        out.resize(done);
        return out;
    }
    std::optional<std::uint32_t> readLength() {
        Bytes h = readExactly(4);
        if (h.size() != 4) return std::nullopt;
        return decodeLengthPrefix(std::span<const std::uint8_t, 4>(h.data(), 4));
    }
    // One whole frame's payload, or nothing at the end of the stream.
    std::optional<Bytes> readFrame() {
        auto length = readLength();
        if (!length) return std::nullopt;
        Bytes payload = readExactly(*length);
        if (payload.size() != *length) return std::nullopt;
        return payload;
    }
    std::string readText() {
        auto f = readFrame();
        return f ? toText(*f) : std::string();
    }

    struct Result {
        std::optional<sc::SecureServerHello> hello;
        std::string reply;  // the device's answer to the client hello
        std::optional<crypto::SymmetricKey> pairingKey;
        bool secured = false;
    };

    // The client half. `storedKey` given: mode paired; otherwise `code`
    // (Wi-Fi) or USB trust. sendClientHello() and readAccept() are its two
    // halves, for tests that act between them.
    Result handshake(sc::SecurePairingMode mode, const std::string& code = {},
                     std::optional<crypto::SymmetricKey> storedKey = std::nullopt,
                     sc::SecureTransportKind transport = sc::SecureTransportKind::wifi) {
        Result r = sendClientHello(mode, code, std::move(storedKey), transport);
        if (r.hello) readAccept(r);
        return r;
    }

    Result sendClientHello(sc::SecurePairingMode mode, const std::string& code = {},
                           std::optional<crypto::SymmetricKey> storedKey = std::nullopt,
                           sc::SecureTransportKind transport = sc::SecureTransportKind::wifi) {
        Result r;
        r.hello = sc::SecureServerHello::decode(readText());
        if (!r.hello) return r;
        auto nonce = sc::SecureRandom::bytes(32);
        auto macKey = identity_.publicKey();
        transcript_ = sc::SecureHandshake::transcript(r.hello->publicKey, macKey, r.hello->nonce, nonce, transport);
        crypto::SymmetricKey key =
            mode == sc::SecurePairingMode::paired ? *storedKey
            : mode == sc::SecurePairingMode::code
                ? identity_.pairingKey(r.hello->publicKey, code, transcript_)
                : identity_.pairingKey(r.hello->publicKey, sc::labels::usbTrustSalt, transcript_);
        sc::SecureClientHello client;
        client.type = "secureClientHello";
        client.version = 1;
        client.publicKey.assign(macKey.begin(), macKey.end());
        client.nonce = nonce;
        client.mode = mode;
        auto proof = sc::SecureHandshake::proof(key, sc::labels::macProof, transcript_);
        client.proof.assign(proof.begin(), proof.end());
        client.deviceName = "Test Mac";
        writeFrame(client.encode());
        r.pairingKey = key;
        return r;
    }

    void readAccept(Result& r) {
        r.reply = readText();
        auto accept = sc::SecureServerAccept::decode(r.reply);
        if (accept && accept->version == 1 &&
            sc::SecureHandshake::verifyProof(accept->proof, *r.pairingKey, sc::labels::deviceProof, transcript_)) {
            session = std::make_unique<sc::SecureSession>(sc::SecureSessionKeys(*r.pairingKey, transcript_));
            r.secured = true;
        }
    }

    Bytes seal(const Bytes& message, sc::SecureFrameKind kind = sc::SecureFrameKind::control) {
        return session->withSendLock([&](auto& guard) { return session->seal(guard, message, kind); });
    }
    Bytes sendControl(const std::string& text) {
        Bytes sealed = seal(toBytes(text));
        writeFrame(sealed);
        return sealed;
    }
    // The next sealed frame's text, opened; throws SecureChannelError.
    std::string readControl() {
        auto frame = readFrame();
        if (!frame) throw std::runtime_error("the stream ended");
        auto opened = session->open(*frame);
        if (opened.kind != sc::SecureFrameKind::control) throw std::runtime_error("not a control frame");
        return toText(opened.message);
    }
    // Reads until the stream ends; true when it ends without another frame.
    bool streamEnds() { return !readFrame(); }

    std::unique_ptr<sc::SecureSession> session;

private:
    const sc::SecureIdentity& identity_;
    int fd_ = -1;
    std::vector<std::uint8_t> transcript_;
};

}  // namespace sv::devicesim::testing
