#pragma once

#include <cstdint>

#include "base/UniFile.h"
#include "base/UniPath.h"
#include "base/UniStr.h"
#include "engine/VorlixCoreResult.h"
#include "engine/platform/ProductInfo.h"

class UniLogger;
class VorlixCfgParams;

// The engine's top object. This part of it knows where the engine keeps its
// files: every component asks it for a folder by path type or a file by
// file type instead of building paths itself. The folder names derive from
// the white-label product name, read at construction from an optional
// "whitelabel" file; because a user can write that file, a name that could
// leave the engine's folders ("..", a slash, an absolute form) is refused.
//
// Folders on Linux: Library, Documents (the runtime root), Temporary (a
// private folder below the root) and appdata are the special folders of
// UniPath; see OsInfo.
class VorlixCore {
public:
    // Path types of getPath.
    enum PathType {
        PATH_USER_SETTINGS = 0,
        PATH_USER_SETTINGS2 = 1,
        PATH_RESOURCES = 2,
        PATH_CFG = 4,
        PATH_CALLS_LOG = 5,
        PATH_RECORDINGS = 6,
        PATH_RECORDINGS2 = 7,
        PATH_UPDATES = 8,
        PATH_TEMP = 9,
        PATH_GUI_HISTORY = 10,
        PATH_CACHE = 11,
    };
    // File types of getFile and getFileName.
    enum FileType {
        FILE_PROV_CFG = 2,
        FILE_MAIN_CFG = 3,
        FILE_AEC_INI = 4,
        FILE_GUI_INI = 5,
        FILE_APP_INI = 6,
        FILE_STARTUP_FLAG = 7,
        FILE_ADDRESS_BOOK = 8,
        FILE_CALLS_LOG = 9,
        FILE_UPDATE = 10,
    };

    static constexpr const char* kWhiteLabelFile = "whitelabel";
    static constexpr const char* kVersion = "8.1.40";
    static constexpr const char* kBuild = "72191";

    // The product description is read once here; by default from the
    // runtime root's product file.
    explicit VorlixCore(const char* applicationName);
    VorlixCore(const char* applicationName, const ProductInfo& product);
    VorlixCore(const VorlixCore&) = delete;
    VorlixCore& operator=(const VorlixCore&) = delete;
    virtual ~VorlixCore();

    const UniStr& getApplicationName() const { return m_appName; }
    const ProductInfo& getProductInfo() const { return m_product; }

    // The folder of a path type (not created); empty and an ERROR line for
    // an unknown type.
    UniPath getPath(int pathType) const;
    // The file of a file type (not created); empty for an unknown type.
    UniFile getFile(int fileType) const;
    UniStr getFileName(int fileType) const;

    // Sets the white-label defaults, then reads the "whitelabel" file from
    // the Documents folder, else from appdata. True when a file parsed.
    bool loadWhiteLabel();
    // Each reloads the white label when its own text is empty.
    UniStr getWhiteLabelCompanyName();
    UniStr getWhiteLabelProductName();
    UniStr getWhiteLabelSkinProductName();
    UniStr getWhiteLabelSkinName();

    // Creates the missing folders and empty files of a first start; the
    // CORE_RESULT_ERR_* bits of what failed or is missing.
    uint64_t createPathsAndFiles();
    // Deletes the start flag file when it exists; false when that fails.
    bool deleteStartupFlagFile();

    // What the configuration store asks of the rest of the engine when new
    // settings are applied. The store calls them after it has replaced its
    // record, without its lock held.
    //
    // Queues a core event for the reporter thread.
    virtual void postEvent(const char* name, const char* text);
    // Re-initialises audio capture, playback and the notification devices.
    virtual void reinitAudioDevices(const VorlixCfgParams& params);
    // Re-initialises video capture; false when the camera could not be
    // opened.
    virtual bool reinitVideoCapture(const VorlixCfgParams& params);
    // Hands the camera's current capture format to every line's video path.
    virtual void passCaptureFormatToLines();
    // Lets the media manager pick a capture format for the largest size.
    virtual void selectCaptureFormat(int width, int height, int nsPerFrame);
    // Gives the live endpoint handlers of the kinds (1 SIP, 2 H.323, 8 RTSP)
    // new receive and send rates.
    virtual void setEndpointRates(int kinds, int rateDL, int rateUL);

private:
    uint64_t createFolder(int pathType, const char* name, const char* creating, const char* failure,
                          bool always = false);
    uint64_t createEmptyFile(int fileType, const char* name, const char* creating, const char* failure);
    // A white-label value that names nothing outside the engine's folders.
    bool acceptWhiteLabel(const char* key, const UniStr& value);
    // A copy of the white-label field, reloading the file first when empty.
    UniStr whiteLabel(const UniStr& field);

    UniStr m_appName;
    ProductInfo m_product;
    UniStr m_companyName;
    UniStr m_productName;
    UniStr m_skinProductName;
    UniStr m_skinName;
    UniLogger* m_logger;
};
