/*
 * Numbers and encrypts outgoing messages and accepts incoming frames strictly in sequence. Both
 * sealing calls end in sealInto, which checks the guard, takes the next send number, writes the
 * header and encrypts. Both opening calls end in openChecked, which vets the header, compares its
 * number with the expected one and decrypts. The header's number also forms the nonce, so the two
 * ends agree on it without a separate field.
 */
#include "securechannel/SecureSession.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "securechannel/SecureChannelError.h"

namespace sv::securechannel {

namespace {
constexpr std::uint64_t lastSequence = std::numeric_limits<std::uint64_t>::max();

// The first four bytes stay zero and the sequence bytes follow, so under one key a nonce is as
// unique as its sequence number.
crypto::ChaChaPoly::Nonce nonceFor(const std::uint8_t* sequenceBytes) {
    crypto::ChaChaPoly::Nonce nonce{};
    std::memcpy(nonce.data() + 4, sequenceBytes, 8);
    return nonce;
}

// Compares half-open ranges as integers, since ordering pointers into unrelated buffers is
// unspecified. Ten bytes at 100 and a span starting at 110 only touch: 110 < 110 fails.
bool overlaps(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.empty() || b.empty()) return false;
    auto pa = reinterpret_cast<std::uintptr_t>(a.data()), pb = reinterpret_cast<std::uintptr_t>(b.data());
    return pa < pb + b.size() && pb < pa + a.size();
}
}  // namespace

SecureSession::SecureSession(const SecureSessionKeys& keys, SecureRole role, SecureSequenceStart start)
    : sendCipher_(role == SecureRole::mac ? keys.macToDevice.bytes() : keys.deviceToMac.bytes()),
      receiveCipher_(role == SecureRole::mac ? keys.deviceToMac.bytes() : keys.macToDevice.bytes()),
      sendSequence_(start.send),
      receiveSequence_(start.receive) {}

SecureSession::SendGuard SecureSession::lockSend() { return SendGuard(this, sendLock_); }

void SecureSession::checkGuard(const SendGuard& guard) const {
    // Moving a guard copies owner_ but empties lock_, so a moved-from guard passes the first test
    // and is caught by the second.
    if (guard.owner_ != this || !guard.lock_.owns_lock())
        throw std::logic_error("sealing needs this session's send lock");
}

std::uint64_t SecureSession::sendSequence(const SendGuard& guard) const {
    checkGuard(guard);
    return sendSequence_;
}

std::vector<std::uint8_t> SecureSession::seal(SendGuard& guard, std::span<const std::uint8_t> message,
                                              SecureFrameKind kind) {
    std::vector<std::uint8_t> frame(sealedSize(message.size()));
    sealInto(guard, message, kind, frame);
    return frame;
}

void SecureSession::sealInto(SendGuard& guard, std::span<const std::uint8_t> message, SecureFrameKind kind,
                             std::span<std::uint8_t> frame) {
    checkGuard(guard);
    if (frame.size() != sealedSize(message.size())) throw std::logic_error("sealed frame buffer has the wrong size");
    auto body = frame.subspan(headerSize, message.size());
    bool inPlace = message.data() == body.data();
    if (!inPlace && overlaps(message, frame)) throw std::logic_error("message overlaps the sealed frame buffer");
    // The last value is never used: one more frame would wrap the counter and
    // repeat a nonce under the same key.
    if (sendSequence_ == lastSequence) throw SecureChannelError::sequenceExhausted();
    // Advanced before the cipher runs, so a failure there cannot lead to the same nonce being used
    // for another message.
    std::uint64_t s = sendSequence_++;
    frame[0] = frameVersion;
    frame[1] = static_cast<std::uint8_t>(kind);
    // Most significant byte first: for s = 0x0102, frame[8] becomes 1 and frame[9] becomes 2.
    for (int i = 0; i < 8; ++i) frame[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(s >> (56 - 8 * i));
    // The nonce is read back from the header, which must therefore be complete by now; the header
    // is authenticated but stays readable.
    sendCipher_.seal(nonceFor(frame.data() + 2), frame.first(headerSize), message, body,
                     frame.subspan(headerSize + message.size()).first<tagSize>());
}

SecureFrameKind SecureSession::openChecked(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out) {
    if (frame.size() < minimumFrameSize || frame[0] != frameVersion ||
        (frame[1] != static_cast<std::uint8_t>(SecureFrameKind::video) &&
         frame[1] != static_cast<std::uint8_t>(SecureFrameKind::control)))
        throw SecureChannelError::invalidFrame();
    std::uint64_t s = 0;
    for (std::size_t i = 2; i < headerSize; ++i) s = (s << 8) | frame[i];
    auto kind = static_cast<SecureFrameKind>(frame[1]);
    // Held from the comparison to the increment, so of two threads bringing the same frame just
    // one can open it.
    std::lock_guard lock(receiveLock_);
    if (s != receiveSequence_) throw SecureChannelError::unexpectedSequence(receiveSequence_, s);
    if (s == lastSequence) throw SecureChannelError::sequenceExhausted();
    auto ciphertext = frame.subspan(headerSize, frame.size() - minimumFrameSize);
    if (!receiveCipher_.open(nonceFor(frame.data() + 2), frame.first(headerSize), ciphertext,
                             frame.last(tagSize), out))
        throw SecureChannelError::authenticationFailed();
    // Advanced after authentication alone: a forged frame must not use up the number that the
    // genuine one carries.
    receiveSequence_ = s + 1;
    return kind;
}

SecureSession::OpenedFrame SecureSession::open(std::span<const std::uint8_t> frame) {
    OpenedFrame opened{SecureFrameKind::control, {}};
    // A short frame gets an empty buffer here, which avoids unsigned underflow, and is then
    // refused by openChecked.
    opened.message.resize(frame.size() >= minimumFrameSize ? frame.size() - minimumFrameSize : 0);
    opened.kind = openChecked(frame, opened.message);
    return opened;
}

SecureSession::OpenedView SecureSession::openInPlace(std::span<std::uint8_t> frame) {
    auto body = frame.size() >= minimumFrameSize ? frame.subspan(headerSize, frame.size() - minimumFrameSize)
                                                 : std::span<std::uint8_t>{};
    auto kind = openChecked(frame, body);
    return {kind, body};
}

std::uint64_t SecureSession::receiveSequence() const {
    std::lock_guard lock(receiveLock_);
    return receiveSequence_;
}

}  // namespace sv::securechannel
