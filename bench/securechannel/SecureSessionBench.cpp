// Sealing and opening video-sized frames through SecureSession, next to a bare
// OpenSSL ChaCha20-Poly1305 loop over the same buffers (one reused context,
// the cipher fetched once, key and nonce set per frame): the wrapper's cost is
// the difference. Goal: our seal at >= 0.9 of the bare loop's throughput.
//
//   build/dev/bench/securechannel/bench_securechannel --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <openssl/evp.h>

#include "securechannel/SecureSession.h"

namespace {

using namespace sv::securechannel;

// Built once, on the first call, and shared by both roles, so a frame sealed by the device role
// opens in a mac-role session and the bare loops can use the same key material.
const SecureSessionKeys& keys() {
    static const SecureSessionKeys k(sv::crypto::SymmetricKey(std::vector<std::uint8_t>(32, 0x42)),
                                     std::vector<std::uint8_t>(181, 0x17));
    return k;
}

// Payload bytes per frame, taken from the Arg values at the bottom; header and tag come on top of
// it.
std::size_t sizeArg(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

// Our seal, in place inside a buffer the size of the sealed frame (the hot path).
void sessionSealInPlace(benchmark::State& state) {
    SecureSession session(keys(), SecureRole::mac);
    std::size_t n = sizeArg(state);
    std::vector<std::uint8_t> frame(SecureSession::sealedSize(n), 0x5a);
    // The message view lies inside the frame, just past the header, so sealing overwrites the
    // plaintext with ciphertext. From the second pass on, the input is the previous pass's output;
    // only its length matters here.
    auto body = std::span(frame).subspan(SecureSession::headerSize, n);
    for (auto _ : state) {
        // Taking the send lock is inside the timed region, so its cost counts as part of the
        // wrapper's.
        session.withSendLock([&](auto& guard) { session.sealInto(guard, body, SecureFrameKind::video, frame); });
        benchmark::DoNotOptimize(frame.data());
    }
    // Counts payload only, leaving out header and tag, as the other benchmarks do, so the
    // throughputs compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// Our seal from a separate message buffer into a frame buffer.
void sessionSealInto(benchmark::State& state) {
    SecureSession session(keys(), SecureRole::mac);
    std::size_t n = sizeArg(state);
    // Two buffers, so the plaintext stays intact between passes and the cost of writing to
    // separate memory shows up against the in-place variant.
    std::vector<std::uint8_t> message(n, 0x5a), frame(SecureSession::sealedSize(n));
    for (auto _ : state) {
        session.withSendLock([&](auto& guard) { session.sealInto(guard, message, SecureFrameKind::video, frame); });
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// Bare OpenSSL over the same layout: header as AAD, ciphertext and tag behind it.
void bareOpenSslSeal(benchmark::State& state) {
    std::size_t n = sizeArg(state);
    std::vector<std::uint8_t> frame(SecureSession::sealedSize(n), 0x5a);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Binds the cipher to the context without a key. The per-frame init passes a null cipher,
    // which keeps this one and replaces only key and nonce.
    EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
    auto key = keys().macToDevice.bytes();
    std::uint64_t sequence = 0;
    for (auto _ : state) {
        std::uint8_t nonce[12] = {};
        frame[0] = 1;
        frame[1] = 1;
        // Writes the sequence big-endian into header bytes 2 to 9 and nonce bytes 4 to 11 at once;
        // the first four nonce bytes stay zero. For sequence 258 the last two bytes are 1 (shift
        // 8) and 2 (shift 0).
        for (int i = 0; i < 8; ++i)
            frame[2 + static_cast<std::size_t>(i)] = nonce[4 + i] = static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
        ++sequence;
        int len = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce);
        // A null output pointer makes OpenSSL treat the 10 header bytes as associated data:
        // authenticated, not encrypted. This has to come before the payload update.
        EVP_EncryptUpdate(ctx, nullptr, &len, frame.data(), 10);
        EVP_EncryptUpdate(ctx, frame.data() + 10, &len, frame.data() + 10, static_cast<int>(n));
        // Adds no ciphertext for this cipher but completes the tag, so it must run before the tag
        // is read. The 16 tag bytes then go to offset 10 + n, right behind the ciphertext.
        EVP_EncryptFinal_ex(ctx, frame.data() + 10 + n, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, frame.data() + 10 + n);
        benchmark::DoNotOptimize(frame.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// Opening needs a fresh valid frame per iteration; seal them all up front.
std::vector<std::vector<std::uint8_t>> sealedFrames(std::size_t n, std::size_t count) {
    // The device role seals, because the opening benchmarks run a mac-role session or use the
    // deviceToMac key. All frames come from one session, so their order in the vector is the order
    // of sending.
    SecureSession device(keys(), SecureRole::device);
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> message(n, 0x33);
    for (std::size_t i = 0; i < count; ++i)
        frames.push_back(device.withSendLock([&](auto& g) { return device.seal(g, message, SecureFrameKind::control); }));
    return frames;
}

// Frames sealed before timing starts. At the 1 MiB size they hold about 64 MiB, so raising this
// costs memory as well as setup time.
constexpr std::size_t openBatch = 64;

void sessionOpenInto(benchmark::State& state, bool inPlace) {
    std::size_t n = sizeArg(state);
    auto frames = sealedFrames(n, openBatch);
    // Held by pointer so the loop can swap in a new session once the batch is used up.
    auto session = std::make_unique<SecureSession>(keys(), SecureRole::mac);
    std::vector<std::uint8_t> work(SecureSession::sealedSize(n));
    std::size_t i = 0;
    for (auto _ : state) {
        // After frame 63 the batch starts over at frame 0, which was the first one its sender
        // sealed, so it needs a receiver that has opened nothing yet. The clock is stopped so that
        // building the session isn't measured.
        if (i == openBatch) {
            state.PauseTiming();
            session = std::make_unique<SecureSession>(keys(), SecureRole::mac);
            i = 0;
            state.ResumeTiming();
        }
        if (inPlace) {
            // Opening in place overwrites the buffer, so it is refilled from the stored frame each
            // time. The copy is timed, as it is in the bare loop, which keeps the two comparable.
            std::memcpy(work.data(), frames[i].data(), work.size());  // the reader's buffer, refilled
            benchmark::DoNotOptimize(session->openInPlace(work).message.data());
        } else {
            benchmark::DoNotOptimize(session->open(frames[i]).message.data());
        }
        ++i;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void bareOpenSslOpen(benchmark::State& state) {
    std::size_t n = sizeArg(state);
    auto frames = sealedFrames(n, openBatch);
    std::vector<std::uint8_t> work(SecureSession::sealedSize(n));
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
    auto key = keys().deviceToMac.bytes();
    std::size_t i = 0;
    for (auto _ : state) {
        // The bare loop keeps no receive state, so index 64 can simply wrap to frame 0 with no new
        // setup.
        auto& f = frames[i++ % openBatch];
        std::memcpy(work.data(), f.data(), work.size());
        std::uint8_t nonce[12] = {};
        // Rebuilds the sender's nonce from the sequence in the frame header: four zero bytes, then
        // header bytes 2 to 9.
        std::memcpy(nonce + 4, work.data() + 2, 8);
        int len = 0;
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce);
        EVP_DecryptUpdate(ctx, nullptr, &len, work.data(), 10);
        EVP_DecryptUpdate(ctx, work.data() + 10, &len, work.data() + 10, static_cast<int>(n));
        // The expected tag must be set before the final call, which does the comparison.
        // Decrypting in place leaves it untouched, since it sits after the n ciphertext bytes.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, work.data() + 10 + n);
        // A return other than 1 means authentication failed, and the run is then reported as an
        // error. The final call writes no plaintext for this cipher, so passing the start of the
        // buffer leaves the header alone.
        if (EVP_DecryptFinal_ex(ctx, work.data(), &len) != 1) state.SkipWithError("tag did not verify");
        benchmark::DoNotOptimize(work.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void sessionOpenInPlace(benchmark::State& state) { sessionOpenInto(state, true); }
void sessionOpenAllocating(benchmark::State& state) { sessionOpenInto(state, false); }

}  // namespace

// Each benchmark runs at 65536 and 1048576 payload bytes; keep the sizes equal across all of them
// so every wrapper result has a bare counterpart.
BENCHMARK(bareOpenSslSeal)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(sessionSealInPlace)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(sessionSealInto)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(bareOpenSslOpen)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(sessionOpenInPlace)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(sessionOpenAllocating)->Arg(64 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
