#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/config/UniConfig.h"
#include "base/config/UniConfigSections.h"
#include "base/tests/support/TempDir.h"
#include "engine/config/VorlixCfg.h"
#include "engine/tests/support/EngineRoot.h"

// A configuration store over a fresh root, with the engine's folders and an
// empty configuration file in place, and a core that records what applying
// settings does.
class CfgStore {
public:
    explicit CfgStore(const ProductInfo& product = loopbackProduct()) : core(product) {
        core.createPathsAndFiles();
        cfg = std::make_unique<VorlixCfg>(&core, product);
    }
    std::string path() const { return core.getFile(VorlixCore::FILE_MAIN_CFG).fullPath(); }
    // The file as one section with the given lines.
    void writeFile(const std::string& body) { TempDir::write(path(), "[VORLIX]\r\n" + body); }
    std::string fileText() const { return TempDir::read(path()); }
    bool fileHas(const char* key) const {
        UniConfigSections f(false, path().c_str(), nullptr, true, UniConfig::BOOL_DIGITS);
        return f.containsKey("VORLIX", key);
    }
    UniStr fileValue(const char* key) const {
        UniConfigSections f(false, path().c_str(), nullptr, true, UniConfig::BOOL_DIGITS);
        return f.getString("VORLIX", key, "<missing>");
    }
    // Makes the changed defaults the current record, as provisioning would
    // (this runs the address choice too).
    void setCurrent(const std::function<void(VorlixCfgParams&)>& change) {
        VorlixCfgParams d = cfg->getDefaultParams();
        change(d);
        cfg->setDefaultParams(d);
        cfg->applyDefaults();
    }

    EngineRoot root;
    RecordingCore core;
    std::unique_ptr<VorlixCfg> cfg;
};
