#pragma once
// The sealed-frame state of one secured connection: a 10-byte authenticated
// header (version 0x01, kind, 64-bit big-endian sequence) followed by the
// ChaCha20-Poly1305 ciphertext and tag. Each direction has its own key, its
// own strictly increasing sequence and its own lock.
//
// Sending: take the send lock (lockSend() or withSendLock), seal, hand the
// frame to the connection's write queue, then let the guard go, so the wire
// order is the sequence order. Sealing without the guard does not compile.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "platform/crypto/ChaChaPoly.h"
#include "securechannel/SecureSessionKeys.h"

namespace sv::securechannel {

enum class SecureFrameKind : std::uint8_t { video = 0x01, control = 0x02 };

// Which end this session is: the computer sends with macToDevice, the device
// (our simulator) with deviceToMac.
enum class SecureRole { mac, device };

// The first sequence numbers of a session: both 0 on a real connection; tests
// start near the end of the sequence space.
struct SecureSequenceStart {
    std::uint64_t send = 0;
    std::uint64_t receive = 0;
};

class SecureSession {
public:
    static constexpr std::uint8_t frameVersion = 0x01;
    static constexpr std::size_t headerSize = 10;
    static constexpr std::size_t tagSize = crypto::ChaChaPoly::tagSize;
    static constexpr std::size_t minimumFrameSize = headerSize + tagSize;
    static constexpr std::size_t sealedSize(std::size_t messageSize) { return messageSize + minimumFrameSize; }

    explicit SecureSession(const SecureSessionKeys& keys, SecureRole role = SecureRole::mac,
                           SecureSequenceStart start = {});
    SecureSession(const SecureSession&) = delete;
    SecureSession& operator=(const SecureSession&) = delete;

    // Proof that the caller holds this session's send lock.
    class SendGuard {
    public:
        SendGuard(SendGuard&&) noexcept = default;
        SendGuard& operator=(SendGuard&&) noexcept = default;

    private:
        friend class SecureSession;
        SendGuard(const SecureSession* owner, std::mutex& mutex) : owner_(owner), lock_(mutex) {}
        const SecureSession* owner_;
        std::unique_lock<std::mutex> lock_;
    };

    [[nodiscard]] SendGuard lockSend();
    // Runs f(guard) with the send lock held.
    template <class F>
    decltype(auto) withSendLock(F&& f) {
        SendGuard guard = lockSend();
        return std::forward<F>(f)(guard);
    }

    // Seals `message` as the next frame. The sequence number is used up even
    // when the cipher fails. Throws SecureChannelError::sequenceExhausted when
    // the send sequence has reached its last value, crypto::CryptoError on a
    // cipher error, std::logic_error for a guard of another session.
    std::vector<std::uint8_t> seal(SendGuard& guard, std::span<const std::uint8_t> message, SecureFrameKind kind);
    // The same into a caller's buffer of exactly sealedSize(message.size())
    // bytes. `message` may already sit at frame[headerSize...] (sealed in
    // place, no copy); otherwise it must not overlap `frame`.
    void sealInto(SendGuard& guard, std::span<const std::uint8_t> message, SecureFrameKind kind,
                  std::span<std::uint8_t> frame);
    std::uint64_t sendSequence(const SendGuard& guard) const;

    struct OpenedFrame {
        SecureFrameKind kind;
        std::vector<std::uint8_t> message;
    };
    // Opens the next frame from the peer; callable from any thread. Throws
    // SecureChannelError: invalidFrame (short, bad version or kind),
    // unexpectedSequence (anything but the next number: no window),
    // authenticationFailed, sequenceExhausted. A refused frame changes nothing.
    OpenedFrame open(std::span<const std::uint8_t> frame);

    struct OpenedView {
        SecureFrameKind kind;
        std::span<std::uint8_t> message;  // inside the frame's buffer
    };
    // The same, decrypting inside `frame`. When authentication fails the
    // frame's ciphertext bytes are wiped.
    OpenedView openInPlace(std::span<std::uint8_t> frame);
    std::uint64_t receiveSequence() const;

private:
    void checkGuard(const SendGuard& guard) const;
    SecureFrameKind openChecked(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out);

    crypto::ChaChaPoly sendCipher_;     // used only under sendLock_
    crypto::ChaChaPoly receiveCipher_;  // used only under receiveLock_
    mutable std::mutex sendLock_;
    mutable std::mutex receiveLock_;
    std::uint64_t sendSequence_;
    std::uint64_t receiveSequence_;
};

}  // namespace sv::securechannel
