/*
 * Keeps the provider's image host as a mutex-guarded setting and builds logo URLs only from that
 * host plus a plain path. queryBranding stores the answer's five values under their user-defaults
 * keys and posts the change notification when any of them differed. loadBrandingImage later reads
 * those keys and shows either the placeholder or the host's image. With no host set, every URL
 * comes out empty, so only placeholders show.
 */
#include "app/BrandingSystem.h"

#include <mutex>

#include "app/ServerQuery.h"
#include "base/logging/UniLogger.h"
#include "ios/platform/Application.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/UserDefaults.h"

namespace {

std::mutex& hostMutex() {
    static std::mutex m;
    return m;
}
std::string& hostSetting() {
    static std::string s;
    return s;
}

// Accepts one absolute path such as "/img/logo.png". A leading "//", "..", "@", backslashes,
// "://", spaces, the DEL byte and control bytes are refused, so the joined text stays the set host
// followed by this path.
bool isPlainPath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.compare(0, 2, "//") == 0) return false;
    if (path.find("..") != std::string::npos || path.find('@') != std::string::npos ||
        path.find('\\') != std::string::npos || path.find("://") != std::string::npos)
        return false;
    for (unsigned char c : path)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

bool isTablet() { return Application::shared().userInterfaceIdiom() == DeviceProfile::IDIOM_PAD; }

// The answer's text value for a key; none for absent, null or non-text.
std::optional<std::string> answerText(const AppValue& response, const char* key) {
    const AppValue* v = nilIfNull(response.find(key));
    if (!v || !v->isString()) return std::nullopt;
    return v->asString();
}

std::optional<std::string> storedText(const char* key) {
    auto v = UserDefaults::standard().object(key);
    if (!v || !std::holds_alternative<std::string>(*v)) return std::nullopt;
    return std::get<std::string>(*v);
}

}  // namespace

bool setImageHost(const std::string& host) {
    bool ok = host.empty() || (host.rfind("https://", 0) == 0 && host.size() > 8 &&
                               host.find('/', 8) == std::string::npos && host.find('@') == std::string::npos);
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7f) ok = false;
    std::lock_guard<std::mutex> lock(hostMutex());
    if (!ok) {
        UniLogger::getLogger("BrandingSystem")->warn("image host refused: it must be https://host");
        hostSetting().clear();
        return false;
    }
    hostSetting() = host;
    return true;
}

std::string imageHost() {
    std::lock_guard<std::mutex> lock(hostMutex());
    return hostSetting();
}

std::string imageHostURL(const std::string& path) {
    std::string host = imageHost();
    if (host.empty() || !isPlainPath(path)) return std::string();
    return host + path;
}

std::string TevBrandingSystem::deviceWord() { return isTablet() ? "ipad" : "iphone"; }

void TevBrandingSystem::queryBranding() {
    auto self = shared_from_this();
    sendStoredCredentialQuery(
        "branding_info/?device=" + deviceWord(), AppValue(), false,
        [self](ServerQuery* query) {
            // A missing query or answer, or an answer that is not an object, leaves the stored
            // values untouched.
            if (!query || !query->response() || !query->response()->isObject()) return;
            const AppValue& response = *query->response();
            bool changed = false;
            // A key counts as a change when its answer or its stored text is absent, or when the
            // two differ. So two absent values still post the notification.
            for (const auto& k : kKeys) {
                auto answer = answerText(response, k[1]);
                auto stored = storedText(k[0]);
                if (!answer || !stored || *answer != *stored) {
                    changed = true;
                    break;
                }
            }
            auto& defaults = UserDefaults::standard();
            // Every key is rewritten: a text answer is stored and anything else removes the key.
            // synchronize runs before the notification is posted.
            for (const auto& k : kKeys) {
                if (auto answer = answerText(response, k[1]))
                    defaults.setString(k[0], *answer);
                else
                    defaults.remove(k[0]);
            }
            defaults.synchronize();
            if (changed) NotificationCenter::defaultCenter().post(kChangeNotification, self.get());
        },
        nullptr, nullptr);
}

void loadBrandingImage(const std::shared_ptr<ImageView>& view, const std::string& key,
                       const std::string& phonePlaceholder, const std::string& tabletPlaceholder) {
    if (!view) return;
    auto placeholder = Image::named(isTablet() ? tabletPlaceholder : phonePlaceholder);
    const std::string value = UserDefaults::standard().stringForKey(key);
    // The literal "null" counts as no value, as do a path that is not plain and an unset host.
    const std::string url = (value.empty() || value == "null") ? std::string() : imageHostURL(value);
    if (url.empty()) {
        ImageLoading::cancelImageLoad(*view);
        view->setImage(placeholder);
        return;
    }
    ImageLoading::setImageWithURL(view, url, placeholder);
}
