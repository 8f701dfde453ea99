/*
 * Keeps secrets through libsecret's synchronous password calls, one item per value of the schema's
 * single string attribute "key". get, set, remove, isPersistent and resetForTesting each take the
 * mutex. The first Secret Service error switches the object to memory-only mode and logs once.
 * From then on only the in-memory map is used, until resetForTesting.
 */
#include "app/platform/Keychain.h"

#include <libsecret/secret.h>

#include "base/logging/UniLogger.h"

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"org.vorlix.Qel.Keychain",
                                   SECRET_SCHEMA_NONE,
                                   {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

UniLogger* logger() { return UniLogger::getLogger("Keychain"); }

}  // namespace

Keychain& Keychain::standard() {
    static Keychain k;
    return k;
}

void Keychain::fallBack(const char* why) {
    m_memoryOnly = true;
    if (m_warned) return;
    m_warned = true;
    logger()->warn("no Secret Service (%s): secrets are kept in memory for this run only", why);
}

std::optional<std::string> Keychain::get(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_memoryOnly) {
        GError* error = nullptr;
        gchar* pw = secret_password_lookup_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
        // A lookup with no error and no password means no item exists; the memory map is consulted
        // only after a failure, and it holds only what set stored after falling back.
        if (!error) {
            if (!pw) return std::nullopt;
            std::string out(pw);
            secret_password_free(pw);
            return out;
        }
        fallBack(error->message);
        g_error_free(error);
    }
    auto it = m_memory.find(key);
    if (it == m_memory.end()) return std::nullopt;
    return it->second;
}

bool Keychain::set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_memoryOnly) {
        GError* error = nullptr;
        const std::string label = "Qel " + key;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 nullptr, &error, "key", key.c_str(), nullptr);
        if (ok && !error) return true;
        // The store call can report failure without a GError, hence the fixed reason.
        fallBack(error ? error->message : "store refused");
        if (error) g_error_free(error);
    }
    m_memory[key] = value;
    return false;
}

void Keychain::remove(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The memory copy goes first, so the key leaves both stores even when the service call fails.
    m_memory.erase(key);
    if (m_memoryOnly) return;
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error) {
        fallBack(error->message);
        g_error_free(error);
    }
}

bool Keychain::isPersistent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_memoryOnly;
}

void Keychain::resetForTesting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_memory.clear();
    m_memoryOnly = false;
    m_warned = false;
}
