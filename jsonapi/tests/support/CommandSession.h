#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "base/tests/support/TestPorts.h"
#include "engine/core/VorlixCore.h"
#include "engine/tests/support/EngineRoot.h"
#include "jsonapi/VorlixCoreJSON.h"

// The configuration of a front end on a fresh root: loopback addresses and
// a SIP account on localPort without a registrar.
inline void writeLoopbackSipCfg(const EngineRoot& root, VorlixCoreJSON& fe, int localPort) {
    std::ofstream(root / "product.ini") << "localAddresses = loopback\n";
    const std::string cfg(fe.getCore()->getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str());
    std::filesystem::create_directories(std::filesystem::path(cfg).parent_path());
    std::ofstream(cfg) << "[VORLIX]\ncurSIP_alias = alice\ncurSIP_localport = " << localPort
                       << "\ncurSIP_useUDP = 1\ncurSIP_useTCP = 0\ncurSIP_useTLS = 0\ncurUseH323 = 0\n"
                       << "curSIP_useRegistrar = 0\n"
                       << "curRTPportLow = " << vorlix_test::engineRtpPorts().first << "\ncurRTPportHigh = "
                       << vorlix_test::engineRtpPorts().second << "\n";
}
