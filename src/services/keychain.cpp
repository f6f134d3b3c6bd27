/*
 * Keeps one text value per key in the Secret Service keyring through libsecret. Each item carries
 * a "service" attribute fixed to service_name and an "account" attribute holding the key.
 * keychain_entry checks the key before any call. A failed call reports a GError, and storage_error
 * turns it into a message that tells whether the store could not be reached or the operation
 * itself failed. Loading also rejects values that are not UTF-8.
 */
#include "services/keychain.h"

#include <libsecret/secret.h>
#include <simdjson.h>

#include <memory>

namespace tavrin {

namespace {

constexpr const char* service_name = "com.tavrin.app";

// Items are found by service and account alone, whoever wrote them.
const SecretSchema* item_schema() {
    // The schema is built once, on first use, and the same pointer is handed to every later call.
    static const SecretSchema schema = [] {
        // The zero start leaves every attribute slot after the second empty, and libsecret reads
        // that as the end of the list.
        SecretSchema s{};
        s.name = "com.tavrin.app";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// These deleters free the GError and drop the SecretValue reference on every return path.
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The item handle: the account, checked.
Result<std::string> keychain_entry(const std::string& key) {
    if (key.empty()) return fail("Attribute user is invalid: cannot be empty");
    // The account travels as a C string; a NUL inside would name a different item.
    if (key.find('\0') != std::string::npos) return fail("Attribute user is invalid: cannot contain a NUL character");
    return key;
}

// A missing or locked keyring, I/O errors and a D-Bus service that is absent, silent or fails to
// start all count as unreachable, and every other error counts as a storage failure.
bool is_unreachable(const GError* error) {
    if (error->domain == G_IO_ERROR) return true;
    if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            return true;
        default:
            return false;
    }
}

std::string storage_error(ErrorPtr error) {
    // This removes the remote D-Bus error name from the message before the message is shown.
    g_dbus_error_strip_remote_error(error.get());
    std::string message = error->message ? error->message : "";
    if (is_unreachable(error.get())) return "Couldn't access platform secure storage: " + message;
    return "Platform secure storage failure: " + message;
}

}  // namespace

Result<void> keychain_save(const std::string& key, Named<"value", std::string> value) {
    auto account = TRY(keychain_entry(key));
    ValuePtr secret(secret_value_new(value->data(), static_cast<gssize>(value->size()), "text/plain"));
    std::string label = "Tavrin: " + account;
    GError* raw = nullptr;
    secret_password_store_binary_sync(item_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(), nullptr,
                                      &raw, "service", service_name, "account", account.c_str(), nullptr);
    if (raw) return fail(storage_error(ErrorPtr(raw)));
    return {};
}

Result<std::optional<std::string>> keychain_load(const std::string& key) {
    auto account = TRY(keychain_entry(key));
    GError* raw = nullptr;
    // When no item matches, the lookup returns null without setting an error, and the code after
    // the error check handles that case.
    ValuePtr secret(secret_password_lookup_binary_sync(item_schema(), nullptr, &raw, "service", service_name,
                                                       "account", account.c_str(), nullptr));
    if (raw) return fail(storage_error(ErrorPtr(raw)));
    if (!secret) return std::optional<std::string>();
    gsize length = 0;
    const gchar* data = secret_value_get(secret.get(), &length);
    // The value is checked because an item with the same service and account may have been written
    // by another program with arbitrary bytes.
    if (!simdjson::validate_utf8(data, length)) return fail("Data is not UTF-8 encoded");
    return std::optional<std::string>(std::string(data, length));
}

Result<void> keychain_delete(const std::string& key) {
    auto account = TRY(keychain_entry(key));
    GError* raw = nullptr;
    secret_password_clear_sync(item_schema(), nullptr, &raw, "service", service_name, "account", account.c_str(),
                               nullptr);
    if (raw) return fail(storage_error(ErrorPtr(raw)));
    return {};
}

}  // namespace tavrin
