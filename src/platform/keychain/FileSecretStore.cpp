/*
 * Stores each secret as one file whose name is a hash of service and account and whose content is
 * a record of length-prefixed fields. Writing prepares the folder, builds the record and replaces
 * the file; both read methods go through readRecord, which checks the whole record before anything
 * is returned. An absent item is an empty result or a successful delete, while other failures
 * throw KeychainError. Field order must stay the same in writeData and readRecord.
 */
#include "platform/keychain/FileSecretStore.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/FileUtil.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/SecureBytes.h"

namespace sv::keychain {

namespace {

// Record: "SVK1", then service, account, label and data, each as a 32-bit
// big-endian length followed by its bytes.
constexpr std::string_view magic = "SVK1";
// Applied to both writing and reading, so a record that was accepted for writing is not refused
// for its size later.
constexpr std::size_t maxRecordSize = 1 << 20;

// A field of 300 bytes starts with 00 00 01 2C.
void appendField(std::string& out, std::string_view field) {
    auto n = static_cast<std::uint32_t>(field.size());
    out += static_cast<char>(n >> 24);
    out += static_cast<char>(n >> 16);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n);
    out.append(field);
}

// Removes one field from the front of `in`. A length of 5 with 3 bytes left gives nullopt. The
// returned view points into the caller's buffer and must not outlive it.
std::optional<std::string_view> takeField(std::string_view& in) {
    if (in.size() < 4) return std::nullopt;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<std::uint8_t>(in[static_cast<std::size_t>(i)]);
    in.remove_prefix(4);
    if (n > in.size()) return std::nullopt;
    auto field = in.substr(0, n);
    in.remove_prefix(n);
    return field;
}

// Wipes the string's buffer (it held a key) before it is freed.
struct WipedString {
    std::string text;
    ~WipedString() { crypto::cleanse({reinterpret_cast<std::uint8_t*>(text.data()), text.size()}); }
};

}  // namespace

// `data` is not wiped on destruction, so readLabel does that itself before dropping it.
struct FileSecretStore::Record {
    std::string label;
    std::vector<std::uint8_t> data;
};

FileSecretStore::FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

// The length prefixes keep "ab" with "c" apart from "a" with "bc", and hashing makes a
// fixed-length name without slashes from any account text.
std::filesystem::path FileSecretStore::itemPath(std::string_view service, std::string_view account) const {
    std::string key;
    appendField(key, service);
    appendField(key, account);
    return folder_ / crypto::sha256Hex({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
}

bool FileSecretStore::holdsItems() const {
    std::error_code ec;
    // With the error code, a folder that is missing or cannot be opened gives an empty range, and
    // so false instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        auto name = entry.path().filename().string();
        // Item files are named by 64 lowercase hexadecimal digits.
        if (name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos) return true;
    }
    return false;
}

void FileSecretStore::prepareFolder() const {
    if (makeDirectories(folder_, 0700)) throw KeychainError(status::ioError);
    // lstat examines a symbolic link itself, so a link in place of the folder fails the directory
    // test.
    struct stat st{};
    if (::lstat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw KeychainError(status::notAvailable);
    // Mode 0755 leaves 055 under this mask and is tightened; 0700 leaves 0 and is untouched.
    if ((st.st_mode & 077) != 0 && ::chmod(folder_.c_str(), 0700) != 0) throw KeychainError(status::ioError);
}

std::optional<FileSecretStore::Record> FileSecretStore::readRecord(std::string_view service,
                                                                   std::string_view account) const {
    // O_NOFOLLOW makes a link at the item's path fail with ELOOP, reported below as a decode error
    // and not as an absent item.
    int fd = ::open(itemPath(service, account).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw KeychainError(errno == ELOOP ? status::decode : status::ioError);
    }
    struct stat st{};
    // Checks the opened descriptor, so the file examined is the one read, and bounds the size
    // before the buffer is allocated.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > maxRecordSize) {
        ::close(fd);
        throw KeychainError(status::decode);
    }
    WipedString content;
    content.text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < content.text.size()) {
        auto n = ::read(fd, content.text.data() + got, content.text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // An early end of file leaves `got` short of the expected size, which is refused below.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::string_view in(content.text.data(), got);
    if (got != content.text.size() || !in.starts_with(magic)) throw KeychainError(status::decode);
    in.remove_prefix(magic.size());
    // Declarators are initialised left to right, so the fields come out in the order they were
    // written.
    auto s = takeField(in), a = takeField(in), l = takeField(in), d = takeField(in);
    // The service and account must be the ones asked for: a file copied over
    // another item's name is refused rather than served.
    if (!s || !a || !l || !d || !in.empty() || *s != service || *a != account) throw KeychainError(status::decode);
    // Copies are needed because the views point into `content`, which is wiped on return.
    return Record{std::string(*l), {d->begin(), d->end()}};
}

std::optional<std::vector<std::uint8_t>> FileSecretStore::readData(std::string_view service,
                                                                   std::string_view account) {
    auto record = readRecord(service, account);
    if (!record) return std::nullopt;
    return std::move(record->data);
}

std::optional<std::string> FileSecretStore::readLabel(std::string_view service, std::string_view account) const {
    auto record = readRecord(service, account);
    if (!record) return std::nullopt;
    crypto::cleanse(record->data);
    return std::move(record->label);
}

void FileSecretStore::writeData(std::span<const std::uint8_t> data, std::string_view service,
                                std::string_view account, std::string_view label) {
    // The 20 bytes are the 4 of the magic plus four 4-byte lengths, so the sum is the exact record
    // size.
    if (data.size() + service.size() + account.size() + label.size() + 20 > maxRecordSize)
        throw KeychainError(status::param);
    prepareFolder();
    WipedString record;
    record.text.append(magic);
    appendField(record.text, service);
    appendField(record.text, account);
    appendField(record.text, label);
    appendField(record.text, {reinterpret_cast<const char*>(data.data()), data.size()});
    // The path depends only on service and account, so writing the same pair again replaces both
    // data and label.
    if (writeFileAtomically(itemPath(service, account), record.text, 0600)) throw KeychainError(status::ioError);
}

void FileSecretStore::deleteItem(std::string_view service, std::string_view account) {
    if (::unlink(itemPath(service, account).c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        throw KeychainError(status::ioError);
}

}  // namespace sv::keychain
