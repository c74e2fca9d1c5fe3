#include "updates/UpdateClock.h"

#include <array>
#include <ctime>
#include <fstream>
#include <random>

#include "platform/crypto/SecureBytes.h"

namespace sv::updates {
namespace {

// The kernel's boot_id is a UUID; anything but one line of visible ASCII
// means the file is not what it should be.
bool isVisibleAscii(const std::string& s) {
    for (char c : s)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

}  // namespace

Date Date::fromWall(WallTime t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    return Date{double(ns) / 1e9 - referenceFromUnix};
}

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::string processBootSessionID() {
    std::array<std::uint8_t, 16> bytes{};
    if (crypto::fillRandom(bytes) != 0) {
        // The kernel's generator failing is next to impossible; a
        // non-cryptographic one is enough for an identifier of this process.
        std::random_device device;
        for (auto& b : bytes) b = std::uint8_t(device());
    }
    bytes[6] = std::uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = std::uint8_t((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text = "process:";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0F];
    }
    return text;
}

std::string readBootSessionID(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return processBootSessionID();
    if (line.empty() || line.size() > 256 || !isVisibleAscii(line)) return processBootSessionID();
    return line;
}

const std::string& currentBootSessionID() {
    static const std::string id = readBootSessionID("/proc/sys/kernel/random/boot_id");
    return id;
}

}  // namespace sv::updates
