/*
 * Loads the app's customisation from two files in a resource folder. A property list is flattened
 * into a string map, and an XML list of contact fields becomes ConfigurationItem objects through
 * parser callbacks on this object. The constructor only reads the files. validateConfigurations
 * then fills missing known keys with defaults, parses the XML and caches the URL scheme, keyboard
 * type text and PiP position; the typed getters read the map. m_mutex guards the map, the item
 * list and the cached values. sharedManager hands out one process-wide instance, and
 * resetSharedManager swaps in a new one while keeping the old one allocated.
 */
#include "ios/sdk/CustomizationManager.h"

#include <sys/stat.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/logging/UniLogger.h"
#include "base/platform/OsInfo.h"
#include "ios/platform/PropertyList.h"

namespace {

// This mutex serialises creating and replacing the shared instance; readers of g_shared skip it
// once a pointer is set.
std::mutex g_sharedMutex;
std::atomic<CustomizationManager*> g_shared{nullptr};
// Instances replaced by tests stay allocated: a caller may still hold one.
std::vector<CustomizationManager*>* g_retired = new std::vector<CustomizationManager*>;

// Returns false when stat fails or the path is a directory or other non-file, so a folder with the
// file's name counts as missing.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A property-list scalar as the text the dictionary keeps; containers and
// dates have none.
std::optional<std::string> plistText(const PlistValue& v) {
    // Booleans become "1" or "0", which textAsBool reads back. Reals use %g, so 0.5 stays "0.5"
    // and 1e-7 becomes "1e-07". Any other type gives nothing, so that key is left out of the map
    // and counts as missing.
    switch (v.type()) {
        case PlistValue::STRING: return v.stringValue();
        case PlistValue::BOOL: return std::string(v.boolValue() ? "1" : "0");
        case PlistValue::INTEGER: return std::to_string(v.integerValue());
        case PlistValue::REAL: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", v.realValue());
            return std::string(buf);
        }
        default: return std::nullopt;
    }
}

// A missing attribute gives false. A present one goes through textAsBool, so "YES" is true, while
// "0" or "" is false.
bool attributeBool(const std::map<std::string, std::string>& attributes, const char* name) {
    auto it = attributes.find(name);
    return it != attributes.end() && CustomizationManager::textAsBool(it->second);
}

}  // namespace

// These are the keys validateConfigurations logs and, when absent, fills with defaults; their
// order only sets the log order. The static list is built once, on the first call.
const std::vector<const char*>& CustomizationManager::keys() {
    static const std::vector<const char*> k = {
        "color_login_label_error",
        "color_login_label",
        "color_login_text",
        "color_login_link",
        "color_login_version_info",
        "color_help_link",
        "color_about_versioninfo",
        "color_status_loggedas_label",
        "color_registration_registered",
        "color_registration_registering",
        "color_registration_unregistered",
        "color_bg_incall_button",
        "color_fg_incall_button",
        "color_bg_popup_view",
        "color_fg_popup_title",
        "color_fg_popup_message",
        "color_bg_popup_button",
        "color_fg_popup_button",
        "color_bg_popup_button_accept",
        "color_fg_popup_button_accept",
        "color_bg_popup_button_reject",
        "color_fg_popup_button_reject",
        "bool_enable_camera_toggle",
        "bool_trim_sip_uri",
        "bool_show_prodid_incoming_call",
        "string_supported_url_scheme",
        "string_login_user_kb_type",
        "string_custom_button_mapping",
        "string_custom_contact_mapping",
        "string_custom_browserlink_mapping",
        "color_custom_contact",
        "bool_handle_tel_uris",
        "string_pip_startup_pos",
        "color_bg_login_button",
        "color_fg_login_button",
        "color_bg_about_button",
        "color_fg_about_button",
        "color_bg_logout_button",
        "color_fg_logout_button",
    };
    return k;
}

std::string CustomizationManager::defaultForKey(const std::string& key) {
    const std::string k = lower(key);
    // Keys are matched by substring after lowercasing. color_bg_popup_view gets "#FFFFFFFF", which
    // colorForKey reads as opaque white; color_login_text gets "#FF000000", opaque black. A bool_
    // key gets "false", and any other key gets the empty string.
    if (k.find("color_") != std::string::npos) return k.find("_bg_") != std::string::npos ? "#FFFFFFFF" : "#FF000000";
    if (k.find("bool_") != std::string::npos) return "false";
    return "";
}

// Only the first character after leading spaces and one optional sign decides. "  yes", "True",
// "-1" and "42" are true; "0", "007", "no", "+" and "" are false.
bool CustomizationManager::textAsBool(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

CustomizationManager* CustomizationManager::sharedManager() {
    // Creation is double-checked. The acquire load lets callers skip the lock once the instance is
    // published. Under the lock the pointer is read again, so two first callers build only one
    // instance. The release store publishes the object only after its constructor has run.
    CustomizationManager* m = g_shared.load(std::memory_order_acquire);
    if (m) return m;
    std::lock_guard lock(g_sharedMutex);
    m = g_shared.load(std::memory_order_relaxed);
    if (!m) {
        m = new CustomizationManager(OsInfo::resourceFolder());
        g_shared.store(m, std::memory_order_release);
    }
    return m;
}

// The new instance is built, with its files read, while the lock is held. Callers that still hold
// the old pointer keep a live object, because it moves to g_retired instead of being deleted.
void CustomizationManager::resetSharedManager(const std::string& resourceFolder) {
    std::lock_guard lock(g_sharedMutex);
    if (CustomizationManager* old = g_shared.load()) g_retired->push_back(old);
    g_shared.store(new CustomizationManager(resourceFolder), std::memory_order_release);
}

CustomizationManager::CustomizationManager(const std::string& resourceFolder)
    : PlatformObject("CustomizationManager"), m_logger(UniLogger::getLogger("vorlios.CustomizationManager")) {
    const std::string plistPath = resourceFolder + "/" + kPlistFile;
    // Two cases differ here. With no file, the map is empty, so validation later gives every key
    // its default. With a file that cannot be read, or whose root is not a dictionary, the map
    // stays unset and validateConfigurations returns false at once.
    if (isRegularFile(plistPath)) {
        PlistValue root;
        if (PropertyList::readFile(plistPath, root) && root.isDict()) {
            m_plistData.emplace();
            for (const auto& [key, v] : root.dict())
                if (auto text = plistText(v)) (*m_plistData)[key] = *text;
        }
    } else {
        m_logger->info("customization.plist file not found, using defaults");
        m_plistData.emplace();
    }
    m_loadedItems.reserve(10);
    m_lookForElements = {"name", "isRequired", "isReadOnly"};
    const std::string xmlPath = resourceFolder + "/" + kContactFieldsFile;
    std::ifstream f(xmlPath, std::ios::binary);
    // Both the stat test and the open stream must pass; otherwise m_xmlData stays unset and
    // validation reports false without parsing.
    if (isRegularFile(xmlPath) && f) {
        std::ostringstream s;
        s << f.rdbuf();
        m_xmlData = s.str();
    } else {
        m_logger->warn("contact_fields.xml file not found");
    }
}

CustomizationManager::~CustomizationManager() = default;

bool CustomizationManager::validateConfigurations() {
    {
        std::lock_guard lock(m_mutex);
        if (m_validated) return true;
        if (!m_plistData) {
            m_logger->warn("Configuration data not available");
            return false;
        }
        for (const char* key : keys()) {
            auto it = m_plistData->find(key);
            if (it != m_plistData->end()) {
                m_logger->info("Configuration data key: %s = %s", key, it->second.c_str());
            } else {
                // Writing the default back into the map lets later stringForKey, boolForKey and
                // colorForKey calls find the key instead of logging it as missing.
                const std::string def = defaultForKey(key);
                (*m_plistData)[key] = def;
                m_logger->warn("Configuration data not available for key: %s, using default: %s", key, def.c_str());
            }
        }
    }

    bool result = false;
    // parseData runs with m_mutex released, because didEndElement takes that lock itself and one
    // thread cannot lock a std::mutex twice.
    if (m_xmlData && parseData(*m_xmlData)) {
        std::lock_guard lock(m_mutex);
        if (!m_loadedItems.empty()) {
            m_logger->debug("Loaded configuration items (%td):", static_cast<ptrdiff_t>(m_loadedItems.size()));
            bool allReadOnly = true;
            for (const auto& item : m_loadedItems) {
                m_logger->debug("Configuration Item. Name: %s, isRequired: %d, isReadOnly: %d", item->itemName().c_str(),
                                item->isRequired() ? 1 : 0, item->isReadOnly() ? 1 : 0);
                allReadOnly = allReadOnly && item->isReadOnly();
            }
            // The result is true only when the XML parsed to the end, produced at least one item
            // and has at least one editable item. Two items both marked isReadOnly="1" give false
            // and the warning.
            result = !allReadOnly;
            if (allReadOnly) m_logger->warn("Invalid configuration items loaded: all items are readonly");
        }
    }

    // These lookups lock m_mutex inside value(), so they must run before the lock below is taken.
    m_featureTrimSipUri = boolForKey("bool_trim_sip_uri");
    m_showProductIDInIncomingCall = boolForKey("bool_show_prodid_incoming_call");
    const std::string scheme = stringForKey("string_supported_url_scheme").value_or("");
    const std::string kbType = stringForKey("string_login_user_kb_type").value_or("");

    // An unknown text leaves bottom right without a log line.
    static const struct {
        const char* text;
        int pos;
        const char* line;
    } positions[] = {
        {"bottomright", PipBottomRight, "PiP startup pos: Bottom Right"},
        {"bottomleft", PipBottomLeft, "PiP startup pos: Bottom Left"},
        {"topright", PipTopRight, "PiP startup pos: Top Right"},
        {"topleft", PipTopLeft, "PiP startup pos: Top Left"},
        {"hidden", PipHidden, "PiP startup pos: Hidden"},
        {"rememberlastpos", PipRememberLastPos, nullptr},
    };
    int pos = PipBottomRight;
    // The setting is lowercased and must then equal one entry exactly: "TopLeft" selects
    // PipTopLeft, but "top left" matches nothing. An empty setting logs once and keeps bottom
    // right, and rememberlastpos is chosen without a log line.
    const std::string pip = lower(stringForKey("string_pip_startup_pos").value_or(""));
    if (pip.empty()) m_logger->info("Undefined PiP startup position, default to Bottom Right");
    for (const auto& p : positions) {
        if (pip != p.text) continue;
        pos = p.pos;
        if (p.line) m_logger->info(p.line);
    }

    // All cached results are stored under one lock with m_validated set last, so any later call
    // returns at its first check.
    std::lock_guard lock(m_mutex);
    m_supportedURLScheme = scheme;
    m_loginUserKeyboardType = kbType;
    m_pipStartupPos = pos;
    m_validated = true;
    return result;
}

// The result is a copy taken under the lock, so callers never hold a reference into a map that
// validateConfigurations may still be writing.
std::optional<std::string> CustomizationManager::value(const char* key) {
    std::lock_guard lock(m_mutex);
    if (!m_plistData) return std::nullopt;
    auto it = m_plistData->find(key);
    if (it == m_plistData->end()) return std::nullopt;
    return it->second;
}

// A key that is present with an empty value gives an empty string, not nullopt; only a missing key
// or an unset map logs the warning.
std::optional<std::string> CustomizationManager::stringForKey(const char* key) {
    if (!key) {
        m_logger->warn("Invalid key passed to stringForKey");
        return std::nullopt;
    }
    auto v = value(key);
    if (!v) m_logger->warn("String not found for key: %s", key);
    return v;
}

bool CustomizationManager::boolForKey(const char* key) {
    if (!key) {
        m_logger->warn("Invalid key passed to boolForKey");
        return false;
    }
    auto v = value(key);
    if (!v) {
        m_logger->warn("Bool not found for key: %s", key);
        return false;
    }
    // The default "false" and a plist boolean stored as "0" both read as false here.
    const bool b = textAsBool(*v);
    m_logger->info("boolForKey returning: %s for key %s", b ? "TRUE" : "FALSE", key);
    return b;
}

std::optional<Color> CustomizationManager::colorForKey(const char* key) {
    if (!key) {
        m_logger->warn("Invalid key passed to colorForKey");
        return std::nullopt;
    }
    auto v = value(key);
    if (!v) {
        m_logger->warn("Color not found for key: %s", key);
        return std::nullopt;
    }
    std::string text = *v;
    if (!text.empty() && text[0] == '#') text.erase(0, 1);
    // Like the platform's hex scanner: digits from the start, too large
    // saturates, none gives 0.
    uint32_t c = 0;
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    // acc is 64-bit, and the loop stops once it passes UINT32_MAX, so it cannot wrap. "#1FFFFFFFF"
    // saturates to 0xFFFFFFFF, and text with no hex digits, such as "zz", leaves 0.
    for (uint64_t acc = 0; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int d = std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0'
                                                                      : std::tolower(text[i]) - 'a' + 10;
        acc = acc * 16 + static_cast<uint64_t>(d);
        if (acc > UINT32_MAX) {
            c = UINT32_MAX;
            break;
        }
        c = static_cast<uint32_t>(acc);
    }
    Color color;
    // The top byte is alpha. "#80FF0000" gives red 1, green 0, blue 0 and alpha 128/255, about
    // 0.502. A short "#FF00" has alpha 0, so it is fully transparent green.
    color.red = ((c >> 16) & 255) / 255.0;
    color.green = ((c >> 8) & 255) / 255.0;
    color.blue = (c & 255) / 255.0;
    color.alpha = (c >> 24) / 255.0;
    m_logger->info("Color For %s (0x%x) r: %f g: %f b: %f a: %f", key, c, color.red, color.green, color.blue,
                   color.alpha);
    return color;
}

// Matching is exact and case-sensitive. Null, unknown or lowercase names such as "kb_email" give
// KeyboardTypeASCIICapable.
KeyboardType CustomizationManager::getKeyboardTypeFromString(const char* text) {
    if (!text) return KeyboardTypeASCIICapable;
    static const std::pair<const char*, KeyboardType> table[] = {
        {"KB_PHONE_PAD", KeyboardTypePhonePad},        {"KB_EMAIL", KeyboardTypeEmailAddress},
        {"KB_NUM_PAD", KeyboardTypeNumberPad},         {"KB_PHONENAME_PAD", KeyboardTypeNamePhonePad},
        {"KB_NUMPUNCT", KeyboardTypeNumbersAndPunctuation}, {"KB_DECIMAL_PAD", KeyboardTypeDecimalPad},
        {"KB_URL", KeyboardTypeURL},
    };
    for (const auto& [name, type] : table)
        if (std::string(text) == name) return type;
    return KeyboardTypeASCIICapable;
}

size_t CustomizationManager::configurationItemsCount() const {
    std::lock_guard lock(m_mutex);
    return m_loadedItems.size();
}

// An index out of range, negative included, gives nullptr. The returned shared_ptr keeps the item
// alive whatever later happens to the list.
std::shared_ptr<ConfigurationItem> CustomizationManager::configurationItemAt(long index) const {
    std::lock_guard lock(m_mutex);
    if (index < 0 || static_cast<size_t>(index) >= m_loadedItems.size()) return nullptr;
    return m_loadedItems[static_cast<size_t>(index)];
}

std::string CustomizationManager::supportedURLScheme() const {
    std::lock_guard lock(m_mutex);
    return m_supportedURLScheme;
}

std::string CustomizationManager::loginUserKeyboardType() const {
    std::lock_guard lock(m_mutex);
    return m_loginUserKeyboardType;
}

bool CustomizationManager::parseData(const std::string& data) {
    XMLParser parser(data);
    parser.setDelegate(this);
    // The state starts at kParsing, and only the end-of-document or error callback changes it. A
    // parse that returns without either counts as failed.
    m_parsingState = kParsing;
    // The parse reports its end or an error before it returns: nothing is
    // left to wait for after it.
    parser.parse();
    if (m_parsingState == kParsing) m_parsingState = kParseFailed;
    // Discards an Item that was opened but never closed, so it cannot carry into a later parse.
    m_itemInProgress.reset();
    return m_parsingState == kParseFinished;
}

void CustomizationManager::didStartElement(XMLParser&, const std::string& name,
                                           const std::map<std::string, std::string>& attributes) {
    m_logger->info("XML Processing: starting Element: %s", name.c_str());
    // Only Item elements matter, and a missing name attribute gives an empty name. A second Item
    // start before the first one ends replaces the unfinished item.
    if (name != "Item") return;
    auto it = attributes.find("name");
    m_itemInProgress = std::make_shared<ConfigurationItem>(
        it != attributes.end() ? it->second : std::string(), attributeBool(attributes, "isRequired"),
        attributeBool(attributes, "isReadOnly"), attributeBool(attributes, "allowCopy"));
}

void CustomizationManager::didEndElement(XMLParser&, const std::string& name) {
    m_logger->info("XML Processing: ending Element: %s", name.c_str());
    if (name != "Item" || !m_itemInProgress) return;
    std::lock_guard lock(m_mutex);
    bool duplicate = false;
    // Names are compared exactly. The first item with a given name wins and later ones are dropped
    // with a warning; two items with no name also count as duplicates.
    for (const auto& item : m_loadedItems)
        if (item->itemName() == m_itemInProgress->itemName()) duplicate = true;
    if (duplicate)
        m_logger->warn("Duplicate configuration item found: %s", m_itemInProgress->itemName().c_str());
    else
        m_loadedItems.push_back(m_itemInProgress);
    m_itemInProgress.reset();
}

// This callback and parseErrorOccurred only set the state that parseData reads after parse
// returns.
void CustomizationManager::parserDidEndDocument(XMLParser&) { m_parsingState = kParseFinished; }

void CustomizationManager::parseErrorOccurred(XMLParser&, int, const std::string&) { m_parsingState = kParseFailed; }
