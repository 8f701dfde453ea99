#pragma once

#include <string>
#include <vector>

#include "base/platform/OsInfo.h"
#include "base/tests/support/TempDir.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixCoreEv.h"
#include "engine/platform/ProductInfo.h"

// A fresh runtime root for one test: every engine folder lies below it,
// and it is given up again at the end.
class EngineRoot {
public:
    EngineRoot() { OsInfo::setRootFolder(m_dir.str()); }
    ~EngineRoot() { OsInfo::setRootFolder(""); }
    EngineRoot(const EngineRoot&) = delete;
    EngineRoot& operator=(const EngineRoot&) = delete;

    const std::string& str() const { return m_dir.str(); }
    std::string operator/(const std::string& rel) const { return m_dir / rel; }

private:
    TempDir m_dir;
};

// A product on 127.0.0.1 only, in the given mode.
inline ProductInfo loopbackProduct(bool provisioned = false) {
    ProductInfo p;
    p.setValue("localAddresses", "loopback");
    if (provisioned) p.setValue("pxsMode", "1");
    return p;
}

// A core whose effects of applying settings are recorded in order, one
// text per call, instead of reaching devices and endpoints.
class RecordingCore : public VorlixCore {
public:
    explicit RecordingCore(const ProductInfo& product) : VorlixCore("Vorlix", product) {}

    using VorlixCore::postEvent;
    int postEvent(int code, const UniStrAbstract&) override {
        calls.push_back(std::string("event ") + VorlixCoreEv::getCodeName(code));
        return 1;
    }
    void reinitAudioDevices(const VorlixCfgParams&) override { calls.push_back("audio"); }
    bool reinitVideoCapture(const VorlixCfgParams&) override {
        calls.push_back("video");
        return cameraOpens;
    }
    void passCaptureFormatToLines() override { calls.push_back("lines"); }
    void selectCaptureFormat(int w, int h, int ns) override {
        calls.push_back("select " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(ns));
    }
    void setEndpointRates(int kinds, int dl, int ul) override {
        calls.push_back("rates " + std::to_string(kinds) + " " + std::to_string(dl) + " " + std::to_string(ul));
    }

    std::vector<std::string> calls;
    bool cameraOpens = true;
};
