/*
 * Lists virtual displays by walking the properties on the X server's root window. Both public
 * functions go through records, which opens a connection of its own for the call, picks the
 * properties whose names start with the record prefix and returns the rest of each name. For the
 * owned list it also decodes the value and compares the owner with this process. A property that
 * cannot be read is skipped, and the others still count.
 */
#include "app/OwnedVirtualDisplays.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "platform/display/VirtualMonitorRecord.h"

namespace sv::app {

namespace {

// xcb allocates replies with malloc, so they are released with free, not delete.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

std::vector<std::string> records(const std::string& display, bool ownOnly) {
    std::vector<std::string> names;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(
        xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr), &xcb_disconnect);
    // xcb_connect returns an object even when it fails, so the error check is what detects an
    // unreachable server.
    if (!c || xcb_connection_has_error(c.get())) return names;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    if (!it.rem) return names;
    xcb_window_t root = it.data->root;
    Reply<xcb_list_properties_reply_t> list(
        xcb_list_properties_reply(c.get(), xcb_list_properties(c.get(), root), nullptr), &std::free);
    if (!list) return names;
    std::span<const xcb_atom_t> atoms(xcb_list_properties_atoms(list.get()),
                                      std::size_t(xcb_list_properties_atoms_length(list.get())));
    const std::string prefix = display::VirtualMonitorRecord::propertyPrefix;
    for (xcb_atom_t atom : atoms) {
        Reply<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(c.get(), xcb_get_atom_name(c.get(), atom), nullptr), &std::free);
        if (!name) continue;
        std::string text(xcb_get_atom_name_name(name.get()),
                         std::size_t(xcb_get_atom_name_name_length(name.get())));
        if (text.compare(0, prefix.size(), prefix) != 0) continue;
        if (!ownOnly) {
            names.push_back(text.substr(prefix.size()));
            continue;
        }
        // Asks for one word more than a record has, so an overlong property reaches decode with a
        // surplus word instead of being cut to the right length.
        Reply<xcb_get_property_reply_t> value(
            xcb_get_property_reply(c.get(),
                                   xcb_get_property(c.get(), 0, root, atom, XCB_ATOM_ANY, 0,
                                                    display::VirtualMonitorRecord::wordCount + 1),
                                   nullptr),
            &std::free);
        // A property deleted since the listing comes back with format 0 and drops out here.
        if (!value || value->format != 32) continue;
        // The length is in bytes, so 12 bytes make 3 words. The span points into the reply, which
        // must outlive it.
        std::span<const std::uint32_t> words(
            static_cast<const std::uint32_t*>(xcb_get_property_value(value.get())),
            std::size_t(xcb_get_property_value_length(value.get())) / 4);
        auto record = display::VirtualMonitorRecord::decode(words);
        if (record && record->owner.pid == std::uint32_t(::getpid()) && record->owner.uid == ::getuid())
            names.push_back(text.substr(prefix.size()));
    }
    return names;
}

}  // namespace

std::vector<std::string> ownedVirtualDisplays(const std::string& display) {
    return records(display, true);
}

std::vector<std::string> allVirtualDisplays(const std::string& display) {
    return records(display, false);
}

}  // namespace sv::app
