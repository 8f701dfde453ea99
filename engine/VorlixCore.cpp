/*
 * Maps path types and file types to locations below the platform's library, resource, documents
 * and temporary folders, using the white-label product name as the folder name. The constructor
 * reads the white label before anything else, so getPath and getFile use it from the start; the
 * getters reload it when a field is empty. createPathsAndFiles builds the layout of a first start
 * through createFolder and createEmptyFile and ORs their error bits into one result. The settings
 * hooks at the end only log or do nothing.
 */
#include "engine/VorlixCore.h"

#include <unistd.h>

#include <string>

#include "base/UniConfig.h"
#include "base/UniLogger.h"
#include "engine/VorlixCfgParams.h"
#include "engine/platform/EnginePlatform.h"

namespace {

// Defaults that loadWhiteLabel sets before reading the file. They stay in place when the file is
// missing or fails to parse, or when a value is empty or refused.
constexpr const char* kDefaultCompany = "Brantel";
constexpr const char* kDefaultProduct = "Vorlix";
constexpr const char* kDefaultSkin = "default";

}  // namespace

// Takes the installed product description, then delegates so both constructors share one set-up
// path.
VorlixCore::VorlixCore(const char* applicationName) : VorlixCore(applicationName, ProductInfo::loadInstalled()) {}

VorlixCore::VorlixCore(const char* applicationName, const ProductInfo& product)
    : m_appName(applicationName), m_product(product), m_logger(UniLogger::getLogger("VorlixCore")) {
    // Called in the body, after every member including m_logger is constructed, because loading
    // and checking the white label both log through it.
    loadWhiteLabel();
}

VorlixCore::~VorlixCore() = default;

UniPath VorlixCore::getPath(int pathType) const {
    // The product name becomes one path component, and acceptWhiteLabel keeps separators and ".."
    // out of it. For product name P, PATH_CFG gives <library>/P/cfg and PATH_CALLS_LOG gives
    // <library>/P/log.
    const std::string product = m_productName.c_str();
    std::string t;
    switch (pathType) {
        case PATH_USER_SETTINGS:
        case PATH_USER_SETTINGS2: t = EnginePlatform::libraryFolder() + "/" + product; break;
        case PATH_RESOURCES: t = EnginePlatform::resourceFolder() + "/" + product + "/Resources"; break;
        case PATH_CFG: t = EnginePlatform::libraryFolder() + "/" + product + "/cfg"; break;
        case PATH_CALLS_LOG: t = EnginePlatform::libraryFolder() + "/" + product + "/log"; break;
        case PATH_RECORDINGS:
        case PATH_RECORDINGS2: t = EnginePlatform::documentsFolder(); break;
        case PATH_UPDATES:
        case PATH_TEMP:
            // The user id keeps users apart in a shared temporary folder: for P and uid 1000,
            // PATH_TEMP is <temp>/P_1000/temp and PATH_UPDATES is <temp>/P_1000/updates.
            t = EnginePlatform::temporaryFolder() + "/" + product + "_" + std::to_string(getuid()) +
                (pathType == PATH_UPDATES ? "/updates" : "/temp");
            break;
        case PATH_GUI_HISTORY: t = EnginePlatform::libraryFolder() + "/" + product + "/history_gui"; break;
        case PATH_CACHE: t = EnginePlatform::libraryFolder() + "/" + product + "/cache"; break;
        default:
            m_logger->error("Unknown PATH_TYPE_%d", pathType);
            return UniPath();
    }
    return UniPath(t.c_str());
}

UniStr VorlixCore::getFileName(int fileType) const {
    switch (fileType) {
        case FILE_PROV_CFG: return "prov.cfg";
        // The only file name that follows the white label: product name P gives P.ini.
        case FILE_MAIN_CFG: return UniStr((std::string(m_productName.c_str()) + ".ini").c_str());
        case FILE_AEC_INI: return "aec.ini";
        case FILE_GUI_INI: return "gui.ini";
        case FILE_APP_INI: return "app.ini";
        case FILE_STARTUP_FLAG: return "starting.tmp";
        case FILE_ADDRESS_BOOK: return "contacts.db";
        case FILE_CALLS_LOG: return "log.db";
        case FILE_UPDATE: return "update.msi";
        default: return UniStr();
    }
}

UniFile VorlixCore::getFile(int fileType) const {
    int folder;
    // Picks the folder for the type, then joins it with getFileName. An unknown type returns an
    // empty file without calling getPath, so no error is logged.
    switch (fileType) {
        case FILE_PROV_CFG: folder = PATH_RESOURCES; break;
        case FILE_MAIN_CFG:
        case FILE_AEC_INI:
        case FILE_GUI_INI:
        case FILE_APP_INI:
        case FILE_STARTUP_FLAG:
        case FILE_ADDRESS_BOOK: folder = PATH_CFG; break;
        case FILE_CALLS_LOG: folder = PATH_CALLS_LOG; break;
        case FILE_UPDATE: folder = PATH_TEMP; break;
        default: return UniFile();
    }
    return UniFile(getPath(folder), getFileName(fileType));
}

bool VorlixCore::acceptWhiteLabel(const char* key, const UniStr& value) {
    // Refuses any ".." and any '/', '\' or ':' so the value stays a single name under the engine's
    // folders. For example, "../x" and "C:x" fail and "My Phone" passes.
    bool ok = value.indexOf("..") < 0 && value.indexOfAny("/\\:") < 0;
    for (int i = 0; ok && i < value.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value.c_str()[i]);
        // Control bytes below 0x20 and DEL fail, while bytes from 0x80 up pass, so multi-byte
        // UTF-8 names are kept. The loop stops at the first refused byte.
        if (c < 0x20 || c == 0x7F) ok = false;
    }
    // The value itself may hold anything: only the key is logged.
    if (!ok) m_logger->warn("White label \"%s\" refused: it must be a plain name.", key);
    return ok;
}

bool VorlixCore::loadWhiteLabel() {
    m_companyName = kDefaultCompany;
    m_productName = kDefaultProduct;
    m_skinProductName = kDefaultProduct;
    m_skinName = kDefaultSkin;

    UniFile file(UniPath(EnginePlatform::documentsFolder().c_str()), kWhiteLabelFile);
    // The Documents copy wins; the resource folder copy is read only when the first is missing or
    // is a directory.
    if (!file.exists() || file.isDirectory())
        file = UniFile(UniPath(EnginePlatform::resourceFolder().c_str()), kWhiteLabelFile);
    UniConfig cfg(m_logger);
    // A file that does not parse leaves the defaults set above, and the call returns false.
    if (!cfg.reloadFrom(file.getFullPath().c_str())) return false;

    auto take = [&](const char* key, UniStr& field) {
        UniStr v = cfg.getString(key, "");
        if (!v.isEmpty() && acceptWhiteLabel(key, v)) field = v;
    };
    take("companyName", m_companyName);
    take("productName", m_productName);
    // Must stay after the productName step: when this value is absent or refused, the skin product
    // name follows the product name just read, not the default constant.
    UniStr skinProduct = cfg.getString("skinProductName", "");
    if (!skinProduct.isEmpty() && acceptWhiteLabel("skinProductName", skinProduct))
        m_skinProductName = skinProduct;
    else
        m_skinProductName = m_productName;
    take("skinName", m_skinName);
    return true;
}

UniStr VorlixCore::whiteLabel(const UniStr& field) {
    // field refers to the member itself, so after a reload the returned copy holds the reloaded
    // text.
    if (field.isEmpty()) loadWhiteLabel();
    return field;
}

UniStr VorlixCore::getWhiteLabelCompanyName() { return whiteLabel(m_companyName); }
UniStr VorlixCore::getWhiteLabelProductName() { return whiteLabel(m_productName); }
UniStr VorlixCore::getWhiteLabelSkinProductName() { return whiteLabel(m_skinProductName); }
UniStr VorlixCore::getWhiteLabelSkinName() { return whiteLabel(m_skinName); }

uint64_t VorlixCore::createFolder(int pathType, const char* name, const char* creating, const char* failure,
                                  bool always) {
    UniPath p = getPath(pathType);
    if (name) m_logger->info("%s: \"%s\"", name, p.c_str());
    // always forces mkdirs even when the folder exists; only PATH_TEMP passes it. A null name or
    // creating message skips that log line.
    if (!always && p.exists()) return 0;
    if (creating) m_logger->info("%s: \"%s\"", creating, p.c_str());
    if (p.mkdirs()) return 0;
    m_logger->fatal("%s", failure);
    return CORE_RESULT_ERR_CREATING_VORLIX_PATH;
}

uint64_t VorlixCore::createEmptyFile(int fileType, const char* name, const char* creating, const char* failure) {
    UniFile f = getFile(fileType);
    const UniStr full = f.getFullPath();
    m_logger->info("%s: \"%s\"", name, full.c_str());
    if (f.exists()) return 0;
    m_logger->info("%s: \"%s\"", creating, full.c_str());
    if (f.create(true)) return 0;
    m_logger->fatal("%s", failure);
    return CORE_RESULT_ERR_CREATING_VORLIX_FILE;
}

uint64_t VorlixCore::createPathsAndFiles() {
    // Each step ORs in its bits instead of stopping, so one failure does not block the later
    // folders. Parent folders come before what they hold: user settings before cfg, and the calls
    // log folder before its file.
    uint64_t r = 0;
    r |= createFolder(PATH_USER_SETTINGS, "Vorlix user settings path", "Creating Vorlix user settings path",
                      "Cannot create Vorlix user settings path (check permissions)");
    r |= createFolder(PATH_CFG, "Vorlix cfg path", "Creating Vorlix cfg path",
                      "Cannot create Vorlix cfg path (check permissions)");

    UniFile cfg = getFile(FILE_MAIN_CFG);
    const UniStr cfgPath = cfg.getFullPath();
    m_logger->info("Vorlix cfg file: \"%s\"", cfgPath.c_str());
    if (!cfg.exists()) {
        m_logger->warn("Vorlix cfg dosn't exists.");
        m_logger->info("Creating Vorlix cfg file: \"%s\"", cfgPath.c_str());
        if (!cfg.create(true)) {
            m_logger->fatal("Cannot create Vorlix cfg file (check permissions)");
            r |= CORE_RESULT_ERR_CREATING_VORLIX_FILE;
        }
        // A freshly created cfg is empty, so it still counts as missing its mandatory settings, as
        // a zero-length one does below.
        r |= CORE_RESULT_ERR_MISSING_MANDATORY_CFG;
    } else if (cfg.getLength() == 0) {
        m_logger->warn("Vorlix cfg is 0 length.");
        r |= CORE_RESULT_ERR_MISSING_MANDATORY_CFG;
    }

    r |= createFolder(PATH_GUI_HISTORY, nullptr, nullptr, "Cannot create Vorlix gui history path (check permissions)");
    r |= createEmptyFile(FILE_ADDRESS_BOOK, "Vorlix addressbook file", "Creating Vorlix addressbook file",
                         "Cannot create Vorlix addressbook file (check permissions)");
    r |= createFolder(PATH_CALLS_LOG, "Vorlix calls log path", "Creating Vorlix calls log path",
                      "Cannot create Vorlix calls log path (check permissions)");
    r |= createEmptyFile(FILE_CALLS_LOG, "Vorlix calls log file", "Creating Vorlix calls log file",
                         "Cannot create Vorlix calls log file (check permissions)");
    r |= createFolder(PATH_RECORDINGS, "Vorlix default rec path", "Creating Vorlix default rec path",
                      "Cannot create default rec callslog path (check permissions)");
    r |= createFolder(PATH_UPDATES, "Vorlix updates path", "Creating Vorlix updates path",
                      "Cannot create default updates (check permissions)");
    r |= createFolder(PATH_CACHE, "Vorlix cache path", "Creating Vorlix cache path",
                      "Cannot create default cache (check permissions)");
    r |= createFolder(PATH_TEMP, "Vorlix temp path", "Creating Vorlix temp path",
                      "Cannot create default temp (check permissions)", true);
    return r;
}

bool VorlixCore::deleteStartupFlagFile() {
    UniFile f = getFile(FILE_STARTUP_FLAG);
    // An absent flag file counts as deleted.
    if (!f.exists()) return true;
    if (f.remove()) return true;
    m_logger->error("Cannot destroy startup flag file \"%s\".", f.getFullPath().c_str());
    return false;
}

// Until the reporter thread, the media manager and the endpoint handlers
// are in place, these only say what would happen.
void VorlixCore::postEvent(const char* name, const char* text) {
    m_logger->debug("Core event \"%s\" (%s) has no reporter yet.", name, text);
}

void VorlixCore::reinitAudioDevices(const VorlixCfgParams&) {
    m_logger->debug("No media manager: audio devices not re-initialised.");
}

bool VorlixCore::reinitVideoCapture(const VorlixCfgParams&) {
    m_logger->debug("No media manager: video capture not re-initialised.");
    return false;
}

void VorlixCore::passCaptureFormatToLines() {}

void VorlixCore::selectCaptureFormat(int, int, int) {}

void VorlixCore::setEndpointRates(int, int, int) {}
