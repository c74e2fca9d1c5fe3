#include "platform/keychain/LibsecretStore.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/crypto/SecureBytes.h"
#include "platform/keychain/SecretServiceValue.h"

namespace sv::keychain {

namespace {

// Built on the first call and kept for the life of the process, so the returned pointer stays
// valid. The value-initialised v leaves the attribute entries after the third with a null name,
// which is how libsecret finds the end of the list.
const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema v{};
        v.name = "com.hollowick.sundervale.GenericPassword";
        // With no flags the schema name takes part in matching, so changing v.name would hide the
        // items stored so far.
        v.flags = SECRET_SCHEMA_NONE;
        v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        v.attributes[2] = {"label", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return v;
    }();
    return &s;
}

template <class T, void (*Free)(T*)>
struct GPtr {
    T* p = nullptr;
    GPtr() = default;
    explicit GPtr(T* v) : p(v) {}
    GPtr(const GPtr&) = delete;
    GPtr& operator=(const GPtr&) = delete;
    GPtr(GPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    ~GPtr() {
        if (p) Free(p);
    }
    T** out() { return &p; }
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};
void unrefService(SecretService* s) {
    g_object_unref(s);
}
void unrefCollection(SecretCollection* c) {
    g_object_unref(c);
}
void unrefConnection(GDBusConnection* c) {
    g_object_unref(c);
}
void unrefVariant(GVariant* v) {
    g_variant_unref(v);
}
void unrefTable(GHashTable* t) {
    g_hash_table_unref(t);
}
void freeItems(GList* l) {
    g_list_free_full(l, g_object_unref);
}
void freeError(GError* e) {
    g_error_free(e);
}
void unrefValue(SecretValue* v) {
    secret_value_unref(v);
}
void freeText(gchar* t) {
    g_free(t);
}
using ErrorPtr = GPtr<GError, freeError>;
using ServicePtr = GPtr<SecretService, unrefService>;
using ValuePtr = GPtr<SecretValue, unrefValue>;
using TablePtr = GPtr<GHashTable, unrefTable>;
using ItemList = GPtr<GList, freeItems>;
using ConnectionPtr = GPtr<GDBusConnection, unrefConnection>;
using VariantPtr = GPtr<GVariant, unrefVariant>;

// Turns a GLib error into a status. The domain is compared along with the code, since codes repeat
// between domains. A null or unrecognised error becomes notAvailable. The error is just read here;
// the caller's ErrorPtr frees it as the exception passes.
[[noreturn]] void fail(const GError* error) {
    if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        throw KeychainError(status::interactionNotAllowed);
    if (error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        throw KeychainError(-128);  // the user cancelled an unlock prompt
    throw KeychainError(status::notAvailable);
}

// Attribute tables point into the caller's strings, which outlive them.
struct Attributes {
    // Copies, because a string_view need not end in a NUL and the table holds C strings. They are
    // declared before the table, so they are destroyed after it. The object must stay where it is:
    // moving a short string would change the address the table points to.
    std::string service, account, label;
    // Made without destroy functions, so the table frees neither its literal keys nor the text of
    // the strings above.
    TablePtr table{g_hash_table_new(g_str_hash, g_str_equal)};
    Attributes(std::string_view s, std::string_view a) : service(s), account(a) {
        g_hash_table_insert(table.get(), const_cast<char*>("service"), service.data());
        g_hash_table_insert(table.get(), const_cast<char*>("account"), account.data());
    }
    // Used for writing but not for searching, so that an item is found whatever its label. The
    // text is assigned before its address is taken, as the assignment may reallocate.
    void addLabel(std::string_view l) {
        label = l;
        g_hash_table_insert(table.get(), const_cast<char*>("label"), label.data());
    }
};

ServicePtr openService() {
    ErrorPtr error;
    // Asking for the session here makes a service that cannot open one fail now and not at the
    // first secret; serviceAnswers() relies on that.
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!service) fail(error.get());
    // The shared session-bus connection would otherwise end the process when
    // the bus goes away.
    if (auto* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get())))
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    return service;
}

// Never unlocks: an unlock raises a prompt, and the threads that reach the
// store (the main thread, a session's queue) must not wait on one. A locked
// item found here is reported as status::interactionNotAllowed by the callers.
ItemList search(SecretService* service, std::string_view s, std::string_view a, bool loadSecrets) {
    Attributes attrs(s, a);
    ErrorPtr error;
    int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    ItemList items(secret_service_search_sync(service, schema(), attrs.table.get(), SecretSearchFlags(flags),
                                              nullptr, error.out()));
    if (error) fail(error.get());
    return items;
}

void refuseLocked(const ItemList& items) {
    // One locked match is enough to refuse the whole operation, before any other match is changed.
    // An empty list passes.
    for (GList* l = items.get(); l; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data))) throw KeychainError(status::interactionNotAllowed);
}

// A new item goes into the default collection, which must exist and be
// unlocked already: making or unlocking it would prompt.
void requireUnlockedDefaultCollection(SecretService* service) {
    ErrorPtr error;
    GPtr<SecretCollection, unrefCollection> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (error) fail(error.get());
    // Null without an error means that no collection carries the default alias.
    if (!collection) throw KeychainError(status::notAvailable);
    if (secret_collection_get_locked(collection.get())) throw KeychainError(status::interactionNotAllowed);
}

std::optional<std::string> sessionBusAddress() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
        std::string path = std::string(r) + "/bus";
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> secretServiceValueBytes(SecretValue* value) {
    if (!value) throw KeychainError(status::decode);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    if (!bytes) throw KeychainError(status::decode);
    auto* p = reinterpret_cast<const std::uint8_t*>(bytes);
    return std::vector<std::uint8_t>(p, p + length);
}

LibsecretStore::LibsecretStore() = default;

bool LibsecretStore::serviceAnswers() {
    auto address = sessionBusAddress();
    if (!address) return false;
    // A private connection for the probe: it never becomes the process's shared
    // bus, and it is closed again here.
    ErrorPtr error;
    ConnectionPtr bus(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!bus) return false;
    auto call = [&](const char* method, GVariant* args, const char* replyType) {
        ErrorPtr callError;
        return VariantPtr(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
            G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, callError.out()));
    };
    bool answers = false;
    if (auto owned = call("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), "(b)")) {
        gboolean has = FALSE;
        g_variant_get(owned.get(), "(b)", &has);
        answers = has;
    }
    if (!answers) {
        if (auto names = call("ListActivatableNames", nullptr, "(as)")) {
            GVariantIter* iter = nullptr;
            g_variant_get(names.get(), "(as)", &iter);
            const char* name = nullptr;
            while (g_variant_iter_loop(iter, "&s", &name))
                if (std::string_view(name) == "org.freedesktop.secrets") answers = true;
            g_variant_iter_free(iter);
        }
        // Activatable is not enough: it must start and open a session.
        if (answers) {
            try {
                openService();
            } catch (const KeychainError&) {
                answers = false;
            }
        }
    }
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return answers;
}

std::optional<std::vector<std::uint8_t>> LibsecretStore::readData(std::string_view service,
                                                                  std::string_view account) {
    auto secretService = openService();
    auto items = search(secretService.get(), service, account, true);
    if (!items) return std::nullopt;
    refuseLocked(items);
    ValuePtr value(secret_item_get_secret(SECRET_ITEM(items.get()->data)));
    return secretServiceValueBytes(value.get());
}

void LibsecretStore::writeData(std::span<const std::uint8_t> data, std::string_view service,
                               std::string_view account, std::string_view label) {
    auto secretService = openService();
    Attributes attrs(service, account);
    attrs.addLabel(label);
    ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                    static_cast<gssize>(data.size()), "application/octet-stream"));
    std::string labelText(label);
    auto items = search(secretService.get(), service, account, false);
    refuseLocked(items);
    ErrorPtr error;
    if (!items) {
        requireUnlockedDefaultCollection(secretService.get());
        if (!secret_service_store_sync(secretService.get(), schema(), attrs.table.get(),
                                       SECRET_COLLECTION_DEFAULT, labelText.c_str(), value.get(), nullptr,
                                       error.out()))
            fail(error.get());
        return;
    }
    auto* item = SECRET_ITEM(items.get()->data);
    if (!secret_item_set_secret_sync(item, value.get(), nullptr, error.out()) ||
        !secret_item_set_label_sync(item, labelText.c_str(), nullptr, error.out()) ||
        !secret_item_set_attributes_sync(item, schema(), attrs.table.get(), nullptr, error.out()))
        fail(error.get());
    // Exactly one item per service and account, even if another program added a twin.
    for (GList* l = items.get()->next; l; l = l->next) {
        ErrorPtr deleteError;
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, deleteError.out()))
            fail(deleteError.get());
    }
}

void LibsecretStore::deleteItem(std::string_view service, std::string_view account) {
    auto secretService = openService();
    auto items = search(secretService.get(), service, account, false);
    refuseLocked(items);
    // Removes twins too. With no match the loop does not run, which makes deleting an absent item
    // a success.
    for (GList* l = items.get(); l; l = l->next) {
        ErrorPtr error;
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, error.out())) fail(error.get());
    }
}

// Locked items are counted as well, since refuseLocked() is not called.
std::size_t LibsecretStore::itemCount(std::string_view service, std::string_view account) {
    auto secretService = openService();
    auto items = search(secretService.get(), service, account, false);
    return items ? g_list_length(items.get()) : 0;
}

std::optional<std::string> LibsecretStore::label(std::string_view service, std::string_view account) {
    auto secretService = openService();
    auto items = search(secretService.get(), service, account, false);
    if (!items) return std::nullopt;
    // Taken from the first match, the one readData uses. The text is a new allocation, which GPtr
    // frees after the copy.
    GPtr<gchar, freeText> text(secret_item_get_label(SECRET_ITEM(items.get()->data)));
    return text ? std::optional<std::string>(text.get()) : std::nullopt;
}

}  // namespace sv::keychain
