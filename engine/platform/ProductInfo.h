#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/strings/UniStr.h"

// What the installation says about the product: its deployment mode, the
// codec classes and video formats it supports, its customer edition and a
// few switches. On the phone this came with the application bundle; here it
// is "product.ini" (key = value) in the runtime root, read once at start.
// A missing file or key keeps the default, so a bare install runs
// standalone with every supported codec.
class ProductInfo {
public:
    enum Mode { MODE_STANDALONE = 0, MODE_PROVISIONED = 1, MODE_BROADCAST = 2 };

    static constexpr const char* kFileName = "product.ini";
    // The one customer edition that has echo cancelling and denoising off
    // by default and keeps its own media ports.
    static constexpr const char* kEditionTovrin = "tovrin";
    static constexpr int32_t kDefaultCodecClasses = 0x7E06;  // G.711, G.722, G.722.1, H.261/3/4
    static constexpr int32_t kDefaultVideoFormats = 0xEF;

    ProductInfo() = default;

    // Reads the file at path over the defaults; false (defaults kept) when
    // it cannot be read.
    bool load(const char* path);
    // The product file of the runtime root.
    static ProductInfo loadInstalled();

    // Broadcast wins when both deployment switches are set.
    Mode mode() const;
    bool isPxsMode() const { return m_pxsMode; }
    bool isBroadcastMode() const { return m_broadcastMode; }
    int32_t supportedCodecClasses() const { return m_codecClasses; }
    int32_t supportedVideoFormats() const { return m_videoFormats; }
    const UniStr& customerEdition() const { return m_edition; }
    bool isEdition(const char* word) const { return m_edition.equalsIgnoreCase(word); }
    // Provisioned mode: the user types the server list.
    bool hasUserDefinedServers() const { return m_userDefinedServers; }
    // "localAddresses = loopback": the engine works on 127.0.0.1 only.
    bool usesLoopbackAddresses() const { return m_loopback; }

    // The operator's management server (PXS). The hard-wired server text
    // ("pxsServers"); whether the server is a Tidewell one ("tidewellServer");
    // the PEM file of the certificate the PXS must present, pinned on top of
    // the chain and name checks ("pxsCertificate": without it no request is
    // sent); a CA file trusted in place of the system store ("pxsCAFile");
    // the HTTPS port of the PXS ("pxsPort", 443); the product id sent to the
    // update server ("lid").
    UniStr pxsServers() const { return getValue("pxsServers", ""); }
    bool isTidewellServer() const { return m_tidewell; }
    UniStr pxsCertificatePath() const { return getValue("pxsCertificate", ""); }
    UniStr pxsCAFile() const { return getValue("pxsCAFile", ""); }
    int pxsPort() const { return m_pxsPort; }
    UniStr productId() const { return getValue("lid", ""); }
    // The hardware model text behind the platform word ("machineModel").
    UniStr machineModel() const { return getValue("machineModel", ""); }

    // Any key of the file, for the settings later parts of the engine add.
    UniStr getValue(const char* key, const char* defaultValue) const;
    void setValue(const char* key, const char* value);

private:
    void apply();

    bool m_pxsMode = false;
    bool m_broadcastMode = false;
    int32_t m_codecClasses = kDefaultCodecClasses;
    int32_t m_videoFormats = kDefaultVideoFormats;
    UniStr m_edition;
    bool m_userDefinedServers = false;
    bool m_loopback = false;
    bool m_tidewell = false;
    int m_pxsPort = 443;
    std::map<std::string, std::string> m_values;
};
