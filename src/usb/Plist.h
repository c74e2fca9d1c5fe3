#pragma once
// Property lists as the USB multiplexing daemon and the device's lockdown
// service speak them: a small owning wrapper around libplist with typed,
// never-throwing reads, so that outside input is checked where it is used.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sv::usb {

// A non-owning view of one node (or of nothing). Every read answers "absent"
// instead of failing when the node is missing or of another type.
class PlistRef {
public:
    PlistRef() = default;
    explicit PlistRef(void* node) : node_(node) {}

    bool isNull() const { return node_ == nullptr; }
    bool isDict() const;
    bool isArray() const;
    bool isString() const;
    bool isInteger() const;

    // The entry under `key` of a dictionary; null when this is no dictionary
    // or has no such entry.
    PlistRef operator[](const char* key) const;
    // Array elements (or dictionary entries for size()).
    std::size_t size() const;
    PlistRef at(std::size_t index) const;

    std::optional<std::string> string() const;
    // Integers are 64-bit in both property-list formats; libplist keeps the
    // bits unsigned, we read them as the signed numbers the daemon sends.
    std::optional<std::int64_t> integer() const;

    void* node() const { return node_; }

private:
    void* node_ = nullptr;
};

// Owns one property-list tree.
class Plist {
public:
    Plist() = default;
    static Plist adopt(void* node);
    static Plist dict();
    static Plist array();
    static Plist string(std::string_view value);
    static Plist integer(std::int64_t value);
    static Plist real(double value);
    static Plist boolean(bool value);
    static Plist data(std::string_view bytes);

    // Parses XML or binary; null when the bytes are no property list.
    static Plist parse(std::string_view bytes);

    Plist clone() const;
    bool isNull() const { return !node_; }
    PlistRef ref() const { return PlistRef(node_.get()); }
    PlistRef operator[](const char* key) const { return ref()[key]; }
    bool isDict() const { return ref().isDict(); }

    // Dictionary: sets (replacing) one entry. Array: appends one element.
    Plist& set(const char* key, Plist value);
    Plist& append(Plist value);

    std::string toXml() const;
    std::string toBinary() const;

private:
    struct Free {
        void operator()(void* node) const;
    };
    std::unique_ptr<void, Free> node_;
};

}  // namespace sv::usb
