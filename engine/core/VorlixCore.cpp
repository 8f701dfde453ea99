/*
 * Brings the engine up and down in stages and answers where its folders and files are. The
 * constructor loads the white-label names that the folder paths are built from. init then runs the
 * stages in order: paths, startup flag, machine, device, configuration, system, lines, media,
 * completion. A stage marked done is skipped when init is called again, so a run that failed, for
 * example for missing user settings, can be repeated. Each step ORs its error bits into the
 * returned mask. uninit runs once and releases in roughly the reverse order: endpoints, lines,
 * stores, timers, media, configuration, and last the startup flag file.
 */
#include "engine/core/VorlixCore.h"
#include "engine/addressbook/AddressBook.h"
#include "engine/logs/CallsLogger.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "base/system/CPUInfo.h"
#include "base/system/OSUtils.h"
#include "base/config/UniConfig.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniTimer.h"
#include "engine/core/ApplicationList.h"
#include "engine/recording/RecordedCallList.h"
#include "engine/recording/RecordedCallWorker.h"
#include "engine/calls/CallHandler.h"
#include "engine/calls/CallStatsMonitorListener.h"
#include "engine/calls/LinesManager.h"
#include "base/core/UniRef.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/media/MediaManager.h"
#include "engine/core/VorlixApplication.h"
#include "engine/config/VorlixCfg.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/platform/EnginePlatform.h"
#include "engine/platform/EnginePlatformFactory.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "media/DeviceHandler.h"

namespace {

// These defaults are restored on each loadWhiteLabel and stay in force when the white-label file
// is missing or a value is refused.
constexpr const char* kDefaultCompany = "Brantel";
constexpr const char* kDefaultProduct = "Vorlix";
constexpr const char* kDefaultSkin = "default";

}  // namespace

VorlixCore::VorlixCore(VorlixApplication* application)
    : VorlixCore(application, application->getName().c_str(), ProductInfo::loadInstalled()) {}

VorlixCore::VorlixCore(VorlixApplication* application, const ProductInfo& product)
    : VorlixCore(application, application->getName().c_str(), product) {}

VorlixCore::VorlixCore(const char* applicationName, const ProductInfo& product)
    : VorlixCore(nullptr, applicationName, product) {}

// Each other constructor delegates here. The name-only constructor passes a null application, so
// later calls on m_application are guarded.
VorlixCore::VorlixCore(VorlixApplication* application, const char* applicationName, const ProductInfo& product)
    : EvEventProducer(true),
      m_application(application),
      m_build(kBuild),
      m_appName(applicationName),
      m_product(product),
      m_logger(UniLogger::getLogger("VorlixCore")) {
    // The device model is chosen from the product before anything else is set up.
    EnginePlatformFactory::getInstance()->selectDeviceModel(m_product);
    // Every event the core posts comes back to it on the reporter thread.
    addListener(this);
    m_logger->info("Creating VorlixCore for \"%s\" application (v%s build %s). Current process ID is: \"%s\"",
                   m_appName.c_str(), kVersion, kBuild, getProcessId().c_str());
    // White-label names are loaded first, because m_productName is part of every path getPath
    // builds, including the recordings path used a few lines below.
    loadWhiteLabel();
    createStores();
    m_applicationId = m_product.getValue("appId", "");
    // A product without an appId gets kInvalidAppId, so the id is never left empty.
    if (m_applicationId.isEmpty()) m_applicationId = kInvalidAppId;
    m_recordedCalls = UniRef<RecordedCallList>(new RecordedCallList(this, PATH_RECORDINGS));
}

VorlixCore::~VorlixCore() {
    m_logger->info("Deleting VorlixCore");
    uninit();
    m_logger->info("VorlixCore destroyed. Current process was: \"%s\"", getProcessId().c_str());
}

UniStr VorlixCore::getProcessId() { return UniStr(std::to_string(getpid())); }

UniStr VorlixCore::getOSDescription() { return OSUtils::getOSDescription(); }

// After a run that returned 0, later calls return at once. Otherwise every unmarked stage is tried
// again.
uint64_t VorlixCore::init() {
    if (m_result == 0) return 0;
    m_logger->info("Initializing VorlixCore");
    m_logger->info("Running RELEASE 64 bit build on %s", getOSDescription().c_str());
    uint64_t r = 0;

    if (!isStageDone(STAGE_PATHS)) {
        r |= createPathsAndFiles();
        // The path stage is marked even if some folders failed. Their bits stay in r.
        mark(STAGE_PATHS);
    }
    if (!isStageDone(STAGE_START_FLAG)) {
        checkStartupFlag(r);
        mark(STAGE_START_FLAG);
    }
    if (!isStageDone(STAGE_MACHINE)) {
        getMachineModel();  // read once; nothing depends on it here
        mark(STAGE_MACHINE);
    }
    if (!isStageDone(STAGE_DEVICE)) {
        checkDevice();
        mark(STAGE_DEVICE);
    }
    // Configuration is marked only when selectConfigurationMode returns 0. Any other result, such
    // as CORE_RESULT_ERR_REQUEST_USERSETTINGS, leaves it to be retried on the next init.
    if (isStageDone(STAGE_MACHINE) && !isStageDone(STAGE_CONFIGURATION)) {
        const uint64_t m = selectConfigurationMode();
        if (m_lastStartupFailed) m_logger->warn("Last startup failed.");
        if (m == 0) mark(STAGE_CONFIGURATION);
        r |= m;
    }
    if (!isStageDone(STAGE_SYSTEM)) {
        m_logger->debug("Checking host Operating System");
        m_logger->info("Host Operating System is supported");
        checkCPU();
        m_logger->debug("Checking sys timers precision.");
        m_logger->warn("Unkown sys timers precision. Assuming at least 1 ms.");
        mark(STAGE_SYSTEM);
    }
    // These checks are not stage-guarded. They run on every init once configuration is done.
    if (isStageDone(STAGE_CONFIGURATION)) {
        // The HTTP API server joins these checks with its component.
        runOperatorChecks(r);
        startHttpAPIServer();
        if (!m_cfg->isUserConfigValid()) {
            m_logger->warn("User configuration is invalid.");
            r |= CORE_RESULT_ERR_MISSING_MANDATORY_CFG;
        }
        r |= m_cfg->checkStacks();
    }
    // The lines manager is sized from the configuration, so it waits for that stage.
    if (isStageDone(STAGE_CONFIGURATION) && !isStageDone(STAGE_LINES)) {
        m_lines = std::make_unique<LinesManager>(this, m_cfg->getNumberOfLines());
        mark(STAGE_LINES);
    }

    // The media manager and device handler are made on any init, even before configuration, and
    // are kept for later calls.
    if (!m_mediaManager) m_mediaManager = std::make_unique<MediaManager>(this);
    if (!m_deviceHandler) m_deviceHandler = EnginePlatformFactory::getInstance()->createDeviceHandler(m_product);
    publishDeviceHandler();
    // Registering again replaces the earlier registration.
    if (m_deviceHandler) m_deviceHandler->addDeviceChangeListener(this);

    if (isStageDone(STAGE_LINES) && !isStageDone(STAGE_MEDIA)) initMedia(r);

    // The flag file written during startup is deleted only when configuration and media both
    // completed. A crash before this point leaves the file for the next start to find.
    if (isStageDone(STAGE_CONFIGURATION) && isStageDone(STAGE_MEDIA)) {
        if (!isStageDone(STAGE_COMPLETION)) {
            m_cfg->endStartup();
            mark(STAGE_COMPLETION);
        }
        deleteStartupFlagFile();
    }
    // A successful run is kept in m_result, which stops later init calls.
    m_connectionResetPending = false;
    m_result = r;
    return r;
}

// Handles four cases. No file means the last start succeeded. A file that is removed means the
// last start did not finish, so CORE_RESULT_ERR_LAST_STARTUP_FAILED is set. A file that cannot be
// removed, or a new one that cannot be created, turns the check off. A fresh file is then created
// for this start.
void VorlixCore::checkStartupFlag(uint64_t& r) {
    UniFile f = getFile(FILE_STARTUP_FLAG);
    const UniStr path = f.getFullPath();
    const bool existed = f.exists();
    bool deleted = false;
    if (existed) {
        m_logger->error("Found startup flag file \"%s\".", path.c_str());
        if (f.remove()) {
            deleted = true;
            m_lastStartupFailed = true;
            m_logger->error("Last startup failed.");
            r |= CORE_RESULT_ERR_LAST_STARTUP_FAILED;
        }
    } else {
        m_logger->info("Last startup was successful.");
    }
    if (!f.create(false)) {
        m_logger->error("Can't create startup flag file \"%s\".", path.c_str());
        m_logger->error("Startup check is disabled.");
    } else if (existed && !deleted) {
        m_logger->error("Startup check is disabled.");
    }
}

void VorlixCore::checkDevice() {
    const UniStr device = getMachineModel();
    const char* model = device.c_str();
    m_logger->info("Device \"%s\" ver=%d,rev=%d.", model, iOSHardwareCapabilities::getModelVersion(),
                   iOSHardwareCapabilities::getModelRevision());
    m_logger->info("Device \"%s\" is %ssupported.", model, "");
}

// Creates the configuration object on first use. The result decides whether init marks the
// configuration stage.
uint64_t VorlixCore::selectConfigurationMode() {
    if (!m_cfg) m_cfg = std::make_unique<VorlixCfg>(this, m_product);
    if (!m_cfg->hasUserSettings()) return CORE_RESULT_ERR_REQUEST_USERSETTINGS;
    switch (m_product.mode()) {
        case ProductInfo::MODE_BROADCAST:
            m_logger->info("Vorlix Broadcast configuration");
            m_cfg->readUserConfig();
            break;
        case ProductInfo::MODE_PROVISIONED: {
            m_logger->info("Vorlix Carrier Server configuration");
            // A provisioning function set on the core replaces the built-in PXS provisioning.
            const uint64_t p = m_provisioning ? m_provisioning(this, m_cfg.get()) : performPXSProvisioning(false);
            // Missing credentials are returned as their own code, apart from other provisioning
            // failures, which are logged as fatal.
            if (p == CORE_RESULT_ERR_PROV_AUTH_REQUIRED) {
                m_logger->warn("PXS provisioning rejected by server because of missing/mismatching credentials.");
                return p;
            }
            if (p != 0) {
                m_logger->fatal("PXS provisioning failed");
                return p;
            }
            m_logger->info("PXS provisioning completed");
            break;
        }
        case ProductInfo::MODE_STANDALONE:
            m_logger->info("Vorlix standalone configuration.");
            if (!m_cfg->readUserConfig()) {
                m_logger->warn("Failed to read user config from file.");
                return 0;
            }
            break;
    }
    m_localAddressValid = m_cfg->isLocalAddressPresent();
    // The application is told only when one exists and the core is not shutting down.
    if (!m_stopping && m_application) m_application->onCoreSettingsAvailable();
    return 0;
}

void VorlixCore::checkCPU() {
    CPUInfo* cpu = CPUInfo::getInstance();
    const int n = cpu->getLogicalCPUCount();
    m_logger->info("System reports %d active logical CPU core%s.", n, n == 1 ? "" : "s");
    m_logger->info("CPU Vendor: %s", cpu->getVendor().c_str());
    m_logger->info("CPU Brand:  %s", cpu->getBrand().c_str());
    m_logger->debug("CPU Features:\n%s", cpu->toString().c_str());
    m_logger->info("CPU is supported");
}

// STAGE_MEDIA is marked whatever initialize returns, with its error bits carried in r. The applied
// devices are recorded from the same parameters that were handed to initialize.
void VorlixCore::initMedia(uint64_t& r) {
    VorlixCfgParams p = m_cfg->getParams();
    const int lines = getNumLines();
    m_mediaManager->createEngineVideo(lines);
    r |= m_mediaManager->initialize(p, true);
    mark(STAGE_MEDIA);
    m_cfg->setAppliedMicDevice(p.micDevice);
    m_cfg->setAppliedAecAlgorithm(p.aecAlgorithm);
    m_cfg->setAppliedSpeakerDevice(p.speakerDevice);
    m_cfg->setAppliedRingNotifications(p.ringNotifications);
    m_cfg->setAppliedCameraDevice(p.cameraDevice);
    const int w = p.maxCaptureWidth();
    const int h = p.maxCaptureHeight();
    // Both maximum sizes must be positive before any line is resized. For example, w=1280 with h=0
    // leaves every line unchanged.
    if (w > 0 && h > 0)
        for (int line = 0; line < lines; ++line) m_mediaManager->setLineOutputSize(line, w, h);
}

void VorlixCore::uninit() {
    // The exchange lets only the first caller run the shutdown. The destructor calls this too, so
    // an explicit uninit followed by deletion shuts down once.
    if (m_stopping.exchange(true)) return;
    m_logger->info("Uninitializing VorlixCore");
    if (m_deviceHandler) m_deviceHandler->removeDeviceChangeListener(this);
    // Waits for an event in progress; the ones still queued are dropped.
    removeAllListeners();

    EndpointHandler* handlers[4];
    {
        std::lock_guard<std::mutex> g(m_handlerLock);
        handlers[0] = std::exchange(m_sipHandler, nullptr);
        handlers[1] = std::exchange(m_h323Handler, nullptr);
        handlers[2] = std::exchange(m_rtspHandler, nullptr);
        handlers[3] = std::exchange(m_emuHandler, nullptr);
    }
    // All handlers are uninitialized before the forwarder and HTTP server stop, and released only
    // after them.
    for (EndpointHandler* h : handlers)
        if (h) h->uninit();
    // A forwarder would keep its port open after the engine went away.
    stopH323Forwarder();
    stopHttpAPIServer();
    for (EndpointHandler* h : handlers)
        if (h) h->release();
    // The endpoints have ended their calls; a controller still held by a
    // caller keeps its own line alive.
    m_lines.reset();
    releaseStores();
    setCallStatsListener(nullptr);
    releaseRecordedCalls();

    UniTimer* timer;
    ApplicationList* list;
    {
        UniLockGuard<UniMutex> g(m_lock);
        timer = std::exchange(m_appListTimer, nullptr);
        list = std::exchange(m_appList, nullptr);
    }
    // The listener is removed before waiting for the timer to stop, and the timer is deleted only
    // after it has stopped.
    if (timer) {
        timer->removeListener(this);
        timer->stopAndWait();
        delete timer;
    }
    if (list) list->release();

    m_mediaManager.reset();
    stopOperatorServices();
    if (m_deviceHandler) m_deviceHandler->setScreensaverEnabled(true);
    // Configuration startup is closed only if the configuration stage was reached.
    if (isStageDone(STAGE_CONFIGURATION) && m_cfg) m_cfg->endStartup();
    withdrawDeviceHandler();
    m_cfg.reset();
    // A clean shutdown removes the flag file, so the next start is not reported as a failed one.
    deleteStartupFlagFile();
    m_logger->info("VorlixCore uninitialized. Current process was: \"%s\"", getProcessId().c_str());
    m_stopped = true;
}

// Reports 0 lines until the lines stage is done.
int VorlixCore::getNumLines() const { return isStageDone(STAGE_LINES) && m_cfg ? m_cfg->getNumberOfLines() : 0; }

VorlixCfgParams VorlixCore::getCfgParams() const { return m_cfg ? m_cfg->getParams() : VorlixCfgParams(); }

UserSettingsParams VorlixCore::getUserSettings() const {
    return m_cfg ? m_cfg->getUserSettings() : UserSettingsParams();
}

bool VorlixCore::setUserSettings(const UserSettingsParams& settings) {
    return m_cfg ? m_cfg->setUserSettings(settings) : false;
}

bool VorlixCore::sendPublish(const UniStr& destination, const UniStr& eventPackage, const UniStr& contentType,
                             const UniStr& body) {
    if (isStopping()) return false;
    UniRef<EndpointHandler> sip(getSIPEndpointHandler());
    if (!sip) return false;
    return sip->sendPublish(destination, eventPackage, contentType, body);
}

// Builds each folder from a platform base folder and the white-label product name. For example,
// PATH_CFG gives "<library>/<product>/cfg". PATH_TEMP gives "<temporary>/<product>_<uid>/temp",
// which differs for each user id. An unknown type logs an error and yields an empty path.
UniPath VorlixCore::getPath(int pathType) const {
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

// The startup flag, the main configuration, the ini files and the address book live in the cfg
// folder. An unknown type yields a default UniFile.
UniFile VorlixCore::getFile(int fileType) const {
    int folder;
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

// White-label values become parts of folder and file names, so a value holding "..", '/', '\\',
// ':', a control character or DEL is refused. For example, "my/skin" keeps the default.
bool VorlixCore::acceptWhiteLabel(const char* key, const UniStr& value) {
    bool ok = value.indexOf("..") < 0 && value.indexOfAny("/\\:") < 0;
    for (int i = 0; ok && i < value.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value.c_str()[i]);
        if (c < 0x20 || c == 0x7F) ok = false;
    }
    // The value itself may hold anything: only the key is logged.
    if (!ok) m_logger->warn("White label \"%s\" refused: it must be a plain name.", key);
    return ok;
}

// The copy in the documents folder wins over the one in the resources folder. If neither can be
// read, false is returned and the defaults stay.
bool VorlixCore::loadWhiteLabel() {
    m_companyName = kDefaultCompany;
    m_productName = kDefaultProduct;
    m_skinProductName = kDefaultProduct;
    m_skinName = kDefaultSkin;

    UniFile file(UniPath(EnginePlatform::documentsFolder().c_str()), kWhiteLabelFile);
    if (!file.exists() || file.isDirectory())
        file = UniFile(UniPath(EnginePlatform::resourceFolder().c_str()), kWhiteLabelFile);
    UniConfig cfg(m_logger);
    if (!cfg.reloadFrom(file.getFullPath().c_str())) return false;

    auto take = [&](const char* key, UniStr& field) {
        UniStr v = cfg.getString(key, "");
        if (!v.isEmpty() && acceptWhiteLabel(key, v)) field = v;
    };
    take("companyName", m_companyName);
    take("productName", m_productName);
    // The skin product name falls back to the product name just loaded, not to the fixed default.
    UniStr skinProduct = cfg.getString("skinProductName", "");
    if (!skinProduct.isEmpty() && acceptWhiteLabel("skinProductName", skinProduct))
        m_skinProductName = skinProduct;
    else
        m_skinProductName = m_productName;
    take("skinName", m_skinName);
    return true;
}

// The argument is bound to one of the members, so after a reload the value returned is the
// reloaded one.
UniStr VorlixCore::whiteLabel(const UniStr& field) {
    if (field.isEmpty()) loadWhiteLabel();
    return field;
}

UniStr VorlixCore::getWhiteLabelCompanyName() { return whiteLabel(m_companyName); }
UniStr VorlixCore::getWhiteLabelProductName() { return whiteLabel(m_productName); }
UniStr VorlixCore::getWhiteLabelSkinProductName() { return whiteLabel(m_skinProductName); }
UniStr VorlixCore::getWhiteLabelSkinName() { return whiteLabel(m_skinName); }

// With always set, mkdirs runs even when the folder exists. A failure returns
// CORE_RESULT_ERR_CREATING_VORLIX_PATH. A null name or creating message skips that log line.
uint64_t VorlixCore::createFolder(int pathType, const char* name, const char* creating, const char* failure,
                                  bool always) {
    UniPath p = getPath(pathType);
    if (name) m_logger->info("%s: \"%s\"", name, p.c_str());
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

// Each folder is created before the files placed in it, so cfg comes before the address book and
// the calls log folder before its database.
uint64_t VorlixCore::createPathsAndFiles() {
    uint64_t r = 0;
    r |= createFolder(PATH_USER_SETTINGS, "Vorlix user settings path", "Creating Vorlix user settings path",
                      "Cannot create Vorlix user settings path (check permissions)");
    r |= createFolder(PATH_CFG, "Vorlix cfg path", "Creating Vorlix cfg path",
                      "Cannot create Vorlix cfg path (check permissions)");

    UniFile cfg = getFile(FILE_MAIN_CFG);
    const UniStr cfgPath = cfg.getFullPath();
    m_logger->info("Vorlix cfg file: \"%s\"", cfgPath.c_str());
    // A missing or empty main configuration sets CORE_RESULT_ERR_MISSING_MANDATORY_CFG. A missing
    // one is first created empty.
    if (!cfg.exists()) {
        m_logger->warn("Vorlix cfg dosn't exists.");
        m_logger->info("Creating Vorlix cfg file: \"%s\"", cfgPath.c_str());
        if (!cfg.create(true)) {
            m_logger->fatal("Cannot create Vorlix cfg file (check permissions)");
            r |= CORE_RESULT_ERR_CREATING_VORLIX_FILE;
        }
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

// Returns true when the file is absent or removed, and logs only when removal fails.
bool VorlixCore::deleteStartupFlagFile() {
    UniFile f = getFile(FILE_STARTUP_FLAG);
    if (!f.exists()) return true;
    if (f.remove()) return true;
    m_logger->error("Cannot destroy startup flag file \"%s\".", f.getFullPath().c_str());
    return false;
}

// Does nothing until init has made the media manager. Capture, playback and notifications are set
// up again, in that order.
void VorlixCore::reinitAudioDevices(const VorlixCfgParams& params) {
    if (!m_mediaManager) return;
    VorlixCfgParams p = params;
    m_mediaManager->initAudioCapture(p, true);
    m_mediaManager->initAudioPlayback(p, true);
    m_mediaManager->initNotifications(p, true);
}

bool VorlixCore::reinitVideoCapture(const VorlixCfgParams& params) {
    if (!m_mediaManager) return false;
    VorlixCfgParams p = params;
    return m_mediaManager->reinitVideoSubsystem(p, true);
}

// The lines' video paths and the camera's formats come with the video side
// of the media manager.
void VorlixCore::passCaptureFormatToLines() {}

void VorlixCore::selectCaptureFormat(int width, int height, int nsPerFrame) {
    if (m_mediaManager) m_mediaManager->selectVideoCaptureFormat(width, height, nsPerFrame);
}

void VorlixCore::setEndpointRates(int kinds, int rateDL, int rateUL) {
    for (int kind : {EndpointHandler::KIND_SIP, EndpointHandler::KIND_H323, EndpointHandler::KIND_RTSP}) {
        if (!(kinds & kind)) continue;
        if (EndpointHandler* h = getEndpointHandler(kind)) {
            h->setMaxRxBitrate(rateDL);
            h->setMaxTxBitrate(rateUL);
            h->release();
        }
    }
}
