/*
 * Wraps libplist so that property lists are built, parsed, read and serialized without manual
 * freeing. A Plist owns the whole tree; the PlistRef views taken from it borrow nodes inside that
 * tree and must not be used once the Plist is gone or the node has been replaced. Reads test the
 * node type before asking libplist for a value, and building moves each child into its parent.
 */
#include "usb/Plist.h"

#include <plist/plist.h>

#include <limits>

namespace sv::usb {

namespace {
plist_type typeOf(void* node) { return node ? plist_get_node_type(node) : PLIST_NONE; }

using Writer = void (*)(plist_t, char**, std::uint32_t*);
using Release = void (*)(char*);

// libplist allocates the buffer, so it is copied and given back through the matching release
// function. The length is used, not a terminator, because binary property lists can contain zero
// bytes.
std::string writeNode(void* node, Writer writer, Release release) {
    if (!node) return {};
    char* buffer = nullptr;
    std::uint32_t length = 0;
    writer(node, &buffer, &length);
    std::string out;
    if (buffer) {
        out.assign(buffer, length);
        release(buffer);
    }
    return out;
}
}  // namespace

bool PlistRef::isDict() const { return typeOf(node_) == PLIST_DICT; }
bool PlistRef::isArray() const { return typeOf(node_) == PLIST_ARRAY; }
bool PlistRef::isString() const { return typeOf(node_) == PLIST_STRING; }
bool PlistRef::isInteger() const { return typeOf(node_) == PLIST_UINT; }

PlistRef PlistRef::operator[](const char* key) const {
    if (!isDict()) return PlistRef();
    return PlistRef(plist_dict_get_item(node_, key));
}

std::size_t PlistRef::size() const {
    if (isArray()) return plist_array_get_size(node_);
    if (isDict()) return plist_dict_get_size(node_);
    return 0;
}

PlistRef PlistRef::at(std::size_t index) const {
    if (!isArray() || index >= size()) return PlistRef();
    return PlistRef(plist_array_get_item(node_, static_cast<std::uint32_t>(index)));
}

std::optional<std::string> PlistRef::string() const {
    if (!isString()) return std::nullopt;
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node_, &length);
    if (!text) return std::string();
    return std::string(text, length);
}

std::optional<std::int64_t> PlistRef::integer() const {
    if (!isInteger()) return std::nullopt;
    std::uint64_t value = 0;
    plist_get_uint_val(node_, &value);
    // The bits are kept, so 2^64 - 1 reads as -1, which is also how Plist::integer stores -1.
    return static_cast<std::int64_t>(value);
}

void Plist::Free::operator()(void* node) const { plist_free(node); }

Plist Plist::adopt(void* node) {
    Plist p;
    p.node_.reset(node);
    return p;
}

Plist Plist::dict() { return adopt(plist_new_dict()); }
Plist Plist::array() { return adopt(plist_new_array()); }
// The copy supplies the terminating zero that a string_view does not promise.
Plist Plist::string(std::string_view value) { return adopt(plist_new_string(std::string(value).c_str())); }
Plist Plist::integer(std::int64_t value) { return adopt(plist_new_uint(static_cast<std::uint64_t>(value))); }
Plist Plist::real(double value) { return adopt(plist_new_real(value)); }
Plist Plist::boolean(bool value) { return adopt(plist_new_bool(value ? 1 : 0)); }
Plist Plist::data(std::string_view bytes) { return adopt(plist_new_data(bytes.data(), bytes.size())); }

Plist Plist::parse(std::string_view bytes) {
    // The length is narrowed to 32 bits below, so larger input is refused instead of being parsed
    // in part.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return Plist();
    plist_t node = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &node);
    return adopt(node);
}

Plist Plist::clone() const { return node_ ? adopt(plist_copy(node_.get())) : Plist(); }

Plist& Plist::set(const char* key, Plist value) {
    // release() gives the child to the tree, which frees it from then on. When this is no
    // dictionary or the value is null, nothing is set and value frees its own node.
    if (isDict() && !value.isNull()) plist_dict_set_item(node_.get(), key, value.node_.release());
    return *this;
}

Plist& Plist::append(Plist value) {
    if (ref().isArray() && !value.isNull()) plist_array_append_item(node_.get(), value.node_.release());
    return *this;
}

std::string Plist::toXml() const { return writeNode(node_.get(), plist_to_xml, plist_to_xml_free); }

std::string Plist::toBinary() const { return writeNode(node_.get(), plist_to_bin, plist_to_bin_free); }

}  // namespace sv::usb
