#include "sip/TlcMediumSIP.h"

#include "sip/SIPDialog.h"
#include "sip/SIPTransaction.h"

TlcMediumSIP::TlcMediumSIP(TlcCall* call, int type) : TlcMediumSDP(call, type) { setDirection(TLC_MEDIUM_DIR_DISABLED); }

TlcMediumSIP::~TlcMediumSIP() = default;

const char* TlcMediumSIP::getPrimitiveName(int type) {
    switch (type) {
        case AUDIO: return "ac_primitive";
        case VIDEO: return "vc_primitive";
        case VIDEO_H239: return "vcpres_primitive";
        default: return nullptr;
    }
}

std::string TlcMediumSIP::makeBitrateBody(int, int) { return {}; }

const char* TlcMediumSIP::getMediaName(int type) {
    switch (type) {
        case AUDIO: return "audio";
        case VIDEO:
        case VIDEO_H239: return "video";
        default: return "application";
    }
}

UniRef<TlcInChannel> TlcMediumSIP::createInChannel(Capability*) { return nullptr; }
UniRef<TlcOutChannel> TlcMediumSIP::createOutChannel(Capability*) { return nullptr; }
bool TlcMediumSIP::sendFastUpdateRequest() { return false; }
int TlcMediumSIP::sendBitrateRequest(int) { return -1; }
int TlcMediumSIP::getNegotiableElements() { return 0; }
UniRef<Capability> TlcMediumSIP::getOutputCapability() { return nullptr; }
UniRef<Capability> TlcMediumSIP::getInputCapability() { return nullptr; }
void TlcMediumSIP::setOutputCapability(Capability*) {}
void TlcMediumSIP::onNegotiationStarted() {}
bool TlcMediumSIP::writeSDP(SDPDescSession*, int) { return true; }
UniRef<SIPTransaction> TlcMediumSIP::getFastUpdateTransaction() { return nullptr; }
UniRef<SIPTransaction> TlcMediumSIP::getBitrateTransaction() { return nullptr; }
UniRef<SIPDialog> TlcMediumSIP::getCallDialog() { return nullptr; }
int TlcMediumSIP::isCallMethodAllowed(int) { return -1; }
uint32_t TlcMediumSIP::getCallH239EmulationMode() { return 2; }
bool TlcMediumSIP::sendInfo(UniRef<SIPTransaction>&, const std::string&) { return false; }
