#pragma once

#include <cstdint>

#include "base/strings/UniStr.h"

class VorlixCore;

// What the start-up pass needs to know of the core: one initialisation
// step and the facts that shape the events it sends. The default form asks
// the real core; tests replace it to drive the pass through every result.
class StartupCoreJSON {
public:
    explicit StartupCoreJSON(VorlixCore* core) : m_core(core) {}
    virtual ~StartupCoreJSON() = default;

    // One staged initialisation of the core; its result mask.
    virtual uint64_t runInit();
    virtual bool isPxsMode() const;
    // The configured PXS server is of the Tidewell kind.
    virtual bool isTidewellServer() const;
    // The user must enter the server address.
    virtual bool isServerRequired() const;
    virtual UniStr getPasswordRecoveryUrl() const;
    virtual UniStr getLatestVersion() const;
    virtual UniStr getMinRequiredVersion() const;
    virtual UniStr getWhatsNewUrl() const;
    virtual UniStr getDeviceModel() const;
    // Posts the core events that create and start the endpoint handlers.
    virtual void startEndpoints();

protected:
    VorlixCore* m_core;
};
