// Sealed frames: layout, strict sequences, refusals that change nothing, the
// per-direction keys and locks, and the end of the sequence space.

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "platform/crypto/ChaChaPoly.h"
#include "securechannel/SecureChannelError.h"
#include "securechannel/SecureData.h"
#include "securechannel/SecureHandshake.h"
#include "securechannel/SecureSession.h"
#include "support/Hex.h"

namespace sv::securechannel {
namespace {

using sv::testing::bytesOf;
// The highest counter value marks the end of the sequence space. No frame is sealed or opened with
// it, so the last usable number is one less.
constexpr std::uint64_t lastSequence = std::numeric_limits<std::uint64_t>::max();

// Makes session keys without running a handshake. The pairing key and the transcript inputs are
// random, so two calls give unrelated keys.
SecureSessionKeys randomKeys() {
    crypto::SymmetricKey pairing(SecureRandom::bytes(32));
    auto t = SecureHandshake::transcript(SecureRandom::bytes(32), SecureRandom::bytes(32), SecureRandom::bytes(32),
                                         SecureRandom::bytes(32), SecureTransportKind::usb);
    return SecureSessionKeys(pairing, t);
}

// Reads the big-endian sequence number from header bytes 2 to 9. Each step shifts the earlier
// bytes up by eight bits: a header ending in 01 02 gives 1 * 256 + 2 = 258.
std::uint64_t sequenceOf(const std::vector<std::uint8_t>& frame) {
    std::uint64_t s = 0;
    for (int i = 2; i < 10; ++i) s = (s << 8) | frame[static_cast<std::size_t>(i)];
    return s;
}

// Hands the error back as a value, so that tests can compare its payload as well as its kind.
SecureChannelError openError(SecureSession& session, std::span<const std::uint8_t> frame) {
    try {
        session.open(frame);
    } catch (const SecureChannelError& e) {
        return e;
    }
    // ADD_FAILURE is used because FAIL returns without a value and does not compile in a function
    // with a result. The error returned afterwards only satisfies the signature; the test has
    // already failed.
    ADD_FAILURE() << "the frame opened";
    return SecureChannelError::invalidFrame();
}

// Two ends of one connection, built from the same keys with opposite roles. gtest makes a new
// fixture for each test, so both counters start at 0.
class SecureSessionTest : public ::testing::Test {
protected:
    // Must stay above the two sessions: members are initialised in declaration order, and both
    // sessions read the keys.
    SecureSessionKeys keys = randomKeys();
    SecureSession mac{keys, SecureRole::mac};
    SecureSession device{keys, SecureRole::device};

    // seal asks for the guard of the send lock, so the helper takes the lock for just this one
    // frame. It must not be called while the same thread already holds that lock.
    std::vector<std::uint8_t> sealByMac(std::string_view text, SecureFrameKind kind = SecureFrameKind::control) {
        return mac.withSendLock([&](auto& guard) { return mac.seal(guard, bytesOf(text), kind); });
    }
    std::vector<std::uint8_t> sealByDevice(std::string_view text, SecureFrameKind kind = SecureFrameKind::control) {
        return device.withSendLock([&](auto& guard) { return device.seal(guard, bytesOf(text), kind); });
    }
};

TEST_F(SecureSessionTest, HeaderLayoutAndOneSequenceForBothKinds) {
    std::vector<std::vector<std::uint8_t>> frames;
    // Three video frames and then a control frame share one counter and get 0, 1, 2 and 3.
    // Separate counters would give the control frame 0.
    for (int i = 0; i < 3; ++i) frames.push_back(sealByMac("video", SecureFrameKind::video));
    frames.push_back(sealByMac("{\"type\":\"ping\"}"));
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(sequenceOf(frames[i]), i);
    auto& control = frames[3];
    // Byte 0 is the version and byte 1 the kind, 0x02 for control and 0x01 for video.
    EXPECT_EQ(control[0], 0x01);
    EXPECT_EQ(control[1], 0x02);
    EXPECT_EQ(frames[0][1], 0x01);
    // Header, message and tag: the ping text has 15 bytes and the frame 41.
    EXPECT_EQ(control.size(), 10u + 15u + 16u);
    // Ciphertext is not the plaintext.
    EXPECT_NE(std::vector<std::uint8_t>(control.begin() + 10, control.end() - 16), bytesOf("{\"type\":\"ping\"}"));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto opened = device.open(frames[i]);
        EXPECT_EQ(opened.kind, i < 3 ? SecureFrameKind::video : SecureFrameKind::control);
    }
    // The counter holds the next expected number, so after frames 0 to 3 it reads 4.
    EXPECT_EQ(device.receiveSequence(), 4u);
    // The send counter can only be read with the guard, as another sender could otherwise move it
    // in the meantime.
    auto guard = mac.lockSend();
    EXPECT_EQ(mac.sendSequence(guard), 4u);
}

// With no message only the 10-byte header and the 16-byte tag remain, which makes 26 the smallest
// valid frame.
TEST_F(SecureSessionTest, EmptyMessageIsA26ByteFrame) {
    auto frame = sealByDevice("");
    ASSERT_EQ(frame.size(), 26u);
    auto opened = mac.open(frame);
    EXPECT_TRUE(opened.message.empty());
    EXPECT_EQ(opened.kind, SecureFrameKind::control);
}

// These frames fail on length, version or kind, which is decided before the tag is checked;
// otherwise the altered headers would be reported as authentication failures. The last open shows
// that the session still expects sequence 0.
TEST_F(SecureSessionTest, MalformedFramesAreInvalidAndChangeNothing) {
    auto good = sealByDevice("hello");
    auto with = [&](std::size_t index, std::uint8_t value) {
        auto f = good;
        f[index] = value;
        return f;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
    } cases[] = {
        {"empty", {}},
        {"25 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 25)},
        {"version 0x02", with(0, 0x02)},
        {"version 0x00", with(0, 0x00)},
        {"kind 0x00", with(1, 0x00)},
        {"kind 0x03", with(1, 0x03)},
        {"kind 0xff", with(1, 0xff)},
    };
    for (auto& c : cases) {
        EXPECT_EQ(openError(mac, c.frame), SecureChannelError::invalidFrame()) << c.what;
        EXPECT_EQ(mac.receiveSequence(), 0u) << c.what;
    }
    EXPECT_EQ(mac.open(good).message, bytesOf("hello"));
}

TEST_F(SecureSessionTest, ReplayAndSkipsAreRefusedWithoutMovingTheCounter) {
    auto first = sealByDevice("one");
    auto second = sealByDevice("two");
    auto third = sealByDevice("three");
    // The error carries the expected number first and the received one second. Here the session
    // waits for 0 and the frame says 1.
    EXPECT_EQ(openError(mac, second), SecureChannelError::unexpectedSequence(0, 1));
    EXPECT_EQ(mac.open(first).message, bytesOf("one"));
    // A replay: the frame is genuine and its tag is valid, but the counter has moved on to 1.
    EXPECT_EQ(openError(mac, first), SecureChannelError::unexpectedSequence(1, 0));
    EXPECT_EQ(openError(mac, third), SecureChannelError::unexpectedSequence(1, 2));
    EXPECT_EQ(mac.receiveSequence(), 1u);
    // The refused frames open once their turn comes, so a refusal neither uses up a number nor
    // ends the session.
    EXPECT_EQ(mac.open(second).message, bytesOf("two"));
    EXPECT_EQ(mac.open(third).message, bytesOf("three"));
}

TEST_F(SecureSessionTest, TamperedFramesFailAuthenticationAndTheOriginalStillOpens) {
    auto good = sealByDevice("{\"type\":\"touch\",\"x\":0.5}");
    // XOR with a nonzero mask is sure to change the byte, whatever the random keys produced there.
    auto flip = [&](std::size_t index, std::uint8_t mask) {
        auto f = good;
        f[index] ^= mask;
        return f;
    };
    // The message has 24 bytes, so the frame has 50: ciphertext at 10 to 33, tag at 34 to 49.
    // Index size - 17 = 33 is thus the last ciphertext byte. Flipping the kind with 0x03 turns 2
    // into 1, which is a valid kind, so only the tag, which also covers the header, can reveal it.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
    } cases[] = {
        {"ciphertext bit", flip(12, 0x10)},
        {"last ciphertext bit", flip(good.size() - 17, 0x01)},
        {"tag bit", flip(good.size() - 1, 0x80)},
        {"kind control to video", flip(1, 0x03)},
        {"one byte shorter", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
    };
    for (auto& c : cases) {
        EXPECT_EQ(openError(mac, c.frame), SecureChannelError::authenticationFailed()) << c.what;
        EXPECT_EQ(mac.receiveSequence(), 0u) << c.what;
    }
    EXPECT_EQ(mac.open(good).message, bytesOf("{\"type\":\"touch\",\"x\":0.5}"));
}

TEST_F(SecureSessionTest, EachDirectionHasItsOwnKey) {
    // This frame has sequence 0, and each session that tries it below still expects 0. The
    // sequence check passes, so the refusals come from the key alone.
    auto fromMac = sealByMac("mine");
    // The computer cannot open its own frame: its receive key is the other direction's.
    EXPECT_EQ(openError(mac, fromMac), SecureChannelError::authenticationFailed());
    EXPECT_EQ(device.open(fromMac).message, bytesOf("mine"));
    // Another connection's keys do not open it either.
    SecureSession stranger(randomKeys(), SecureRole::device);
    EXPECT_EQ(openError(stranger, fromMac), SecureChannelError::authenticationFailed());
}

TEST_F(SecureSessionTest, SealsInPlaceInsideACallersBuffer) {
    std::string text = "annex-b bytes";
    // Room for a 4-byte length prefix in front, as the framed link writes it.
    std::vector<std::uint8_t> buffer(4 + SecureSession::sealedSize(text.size()));
    // The plaintext is placed where its ciphertext will end up, behind the 4-byte prefix and the
    // header, so sealing needs no second buffer.
    std::copy(text.begin(), text.end(), buffer.begin() + 4 + SecureSession::headerSize);
    auto frame = std::span(buffer).subspan(4);
    mac.withSendLock([&](auto& guard) {
        mac.sealInto(guard, frame.subspan(SecureSession::headerSize, text.size()), SecureFrameKind::video, frame);
    });
    auto opened = device.openInPlace(frame);
    EXPECT_EQ(opened.kind, SecureFrameKind::video);
    EXPECT_EQ(std::string(opened.message.begin(), opened.message.end()), text);
    // The opened message is a view into the caller's buffer, not a copy. It is valid only as long
    // as that buffer exists and is left unchanged.
    EXPECT_EQ(opened.message.data(), frame.data() + SecureSession::headerSize);

    // Wrong buffer size or a message overlapping the header are programming errors.
    mac.withSendLock([&](auto& guard) {
        std::vector<std::uint8_t> small(10);
        EXPECT_THROW(mac.sealInto(guard, bytesOf("x"), SecureFrameKind::video, small), std::logic_error);
        std::vector<std::uint8_t> big(SecureSession::sealedSize(4));
        // The buffer has the right size, 10 + 4 + 16 = 30 bytes, but the message sits in its first
        // four bytes. Writing the header would overwrite the text before it was encrypted.
        EXPECT_THROW(mac.sealInto(guard, std::span(big).first(4), SecureFrameKind::video, big), std::logic_error);
        EXPECT_EQ(mac.sendSequence(guard), 1u) << "a refused buffer uses no sequence number";
    });
}

// The other session has the same keys and role, so only the identity of the guard can be the
// reason. Holding the other session's lock does not protect this one's counter.
TEST_F(SecureSessionTest, AGuardOfAnotherSessionIsRefused) {
    SecureSession other(keys, SecureRole::mac);
    auto guard = other.lockSend();
    EXPECT_THROW(mac.seal(guard, bytesOf("x"), SecureFrameKind::control), std::logic_error);
}

TEST_F(SecureSessionTest, WireOrderEqualsSequenceOrderAcrossSenders) {
    std::vector<std::vector<std::uint8_t>> wire;  // appended while the send lock is held
    // Each frame is appended before the lock is released. If that happened afterwards, a thread
    // with a later number could append first and the receiver would refuse the frames. The same
    // lock also protects the vector itself.
    auto sender = [&](SecureFrameKind kind) {
        for (int i = 0; i < 200; ++i)
            mac.withSendLock([&](auto& guard) { wire.push_back(mac.seal(guard, bytesOf("frame"), kind)); });
    };
    std::thread video(sender, SecureFrameKind::video), control(sender, SecureFrameKind::control);
    // Both threads must have ended before the vector is read below, since that happens without the
    // lock.
    video.join();
    control.join();
    ASSERT_EQ(wire.size(), 400u);
    for (std::size_t i = 0; i < wire.size(); ++i) {
        ASSERT_EQ(sequenceOf(wire[i]), i);
        // open throws if a frame is out of order, which would end the test as a failure.
        device.open(wire[i]);
    }
}

TEST(SecureSessionEndTest, TheSendSequenceNeverWraps) {
    auto keys = randomKeys();
    // Starting the counters one step before the end avoids having to seal 2^64 frames. The
    // receiver starts at the same number so that it accepts the final one.
    SecureSession mac(keys, SecureRole::mac, {.send = lastSequence - 1, .receive = 0});
    SecureSession device(keys, SecureRole::device, {.send = 0, .receive = lastSequence - 1});
    auto guard = mac.lockSend();
    auto last = mac.seal(guard, bytesOf("last"), SecureFrameKind::control);
    EXPECT_EQ(sequenceOf(last), lastSequence - 1);
    // Tries twice, because a counter that moved on after the first refusal would wrap to 0 and
    // seal the second time. That would reuse a nonce with the same key.
    for (int i = 0; i < 2; ++i) {
        try {
            mac.seal(guard, bytesOf("one too many"), SecureFrameKind::control);
            FAIL() << "sealing past the end must fail";
        } catch (const SecureChannelError& e) {
            EXPECT_EQ(e.code(), SecureChannelError::Code::sequenceExhausted);
        }
    }
    EXPECT_EQ(mac.sendSequence(guard), lastSequence);
    EXPECT_EQ(device.open(last).message, bytesOf("last"));
    EXPECT_EQ(device.receiveSequence(), lastSequence);
}

TEST(SecureSessionEndTest, AFrameCarryingTheLastSequenceIsNotOpened) {
    auto keys = randomKeys();
    SecureSession mac(keys, SecureRole::mac, {.send = 0, .receive = lastSequence});
    // A peer that does not stop in time: build its frame by hand.
    std::vector<std::uint8_t> frame = {0x01, 0x02, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    frame.resize(SecureSession::sealedSize(2));
    // The computer receives with the device-to-computer key, so the hand-made frame has to use
    // that one.
    crypto::ChaChaPoly cipher(keys.deviceToMac.bytes());
    // The 12-byte nonce is four zero bytes followed by the big-endian sequence number, the same
    // eight bytes as in the header.
    crypto::ChaChaPoly::Nonce nonce{0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    auto message = bytesOf("{}");
    // The header goes in as associated data, the two ciphertext bytes land at 10 and the tag at 12
    // to 27. The frame is thus valid in every other respect and also carries the number the
    // session waits for, leaving the end of the sequence space as the only reason to refuse it.
    cipher.seal(nonce, std::span(frame).first(10), message, std::span(frame).subspan(10, 2),
                std::span(frame).subspan(12).first<16>());
    EXPECT_EQ(openError(mac, frame), SecureChannelError::sequenceExhausted());
    EXPECT_EQ(mac.receiveSequence(), lastSequence);
}

}  // namespace
}  // namespace sv::securechannel
