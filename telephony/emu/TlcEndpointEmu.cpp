/*
 * Maps "emu:" dial strings to recorded calls. The dial string gives a recording name, or loopback
 * when the name is empty. The name is checked lexically and, once the file exists, by resolving it
 * against the recordings folder. The call's input channels are then created and its player
 * started. Registration always ends UNREGISTERED.
 */
#include "telephony/emu/TlcEndpointEmu.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "base/logging/UniLogger.h"
#include "telephony/emu/RtpEndpointEmu.h"
#include "telephony/emu/TlcCallEmu.h"
#include "telephony/emu/TlcMediumEmu.h"

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix, size_t n) {
    // The size check keeps strncasecmp from comparing past the end of a shorter string.
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// The canonical form of an existing path, empty when it cannot be resolved.
std::string realPathOf(const std::string& path) {
    // With a null buffer realpath allocates the result, which is freed here after copying. A
    // missing file or any other failure gives an empty string.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string text(resolved);
    std::free(resolved);
    return text;
}

}  // namespace

TlcEndpointEmu::TlcEndpointEmu(const UniPath& basePath) : TlcEndpoint(TLC_PROTOCOL_EMU), m_basePath(basePath) {}

TlcEndpointEmu::~TlcEndpointEmu() {
    // The endpoint thread runs this object's operations: stop it while whole.
    if (!isUninitializing() && getConfig()) uninitialize();
}

void TlcEndpointEmu::createRtpEndpoint() { setRtpEndpoint(UniRef<RtpEndpoint>(new RtpEndpointEmu())); }

TlcCall* TlcEndpointEmu::createCall(ReferencedObject*, TlcCall*, TlcCall*, int, int, int) {
    return new TlcCallEmu(this);
}

bool TlcEndpointEmu::registerClient(TlcRegClientLocal* client) {
    // Reported at once and refused with false, for registering and unregistering alike.
    handle_setRegStatus(client, TlcRegClient::UNREGISTERED, std::string());
    return false;
}

bool TlcEndpointEmu::unregisterClient(TlcRegClientLocal* client) {
    handle_setRegStatus(client, TlcRegClient::UNREGISTERED, std::string());
    return false;
}

std::string TlcEndpointEmu::baseNameOf(const std::string& destination) {
    std::string name = destination;
    if (startsWithNoCase(name, "emu:", 4)) name.erase(0, 4);
    // Both prefixes can come off in turn: "EMU:emu%3Atalk" gives "talk".
    if (startsWithNoCase(name, "emu%3a", 6)) name.erase(0, 6);
    return name;
}

bool TlcEndpointEmu::isSafeRecordingName(const std::string& name, std::string* why) {
    auto refuse = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    // An empty name is the loopback call and passes.
    if (name.empty()) return true;
    // A NUL would make the file opened differ from the name checked.
    if (name.find('\0') != std::string::npos) return refuse("it holds a NUL character");
    const UniPath path(name.c_str());
    if (path.isAbsolute()) return refuse("it is an absolute path");
    for (int i = 0; i < path.getComponentCount(); ++i)
        if (path.getComponent(i) == "..") return refuse("it has a \"..\" component");
    return true;
}

bool TlcEndpointEmu::resolveRecordingFile(const std::string& name, UniFile& file, std::string* why) const {
    if (!isSafeRecordingName(name, why)) return false;
    file = UniFile((m_basePath.text() + name).c_str());
    // A missing file passes with file set, since realpath can only resolve an existing path.
    if (!file.exists()) return true;
    // A link inside the folder may still lead out of it.
    const std::string base = realPathOf(m_basePath.text());
    const std::string target = realPathOf(file.fullPath());
    // The check is a prefix plus a boundary. With base "/rec", "/rec/a" passes, while "/records/a"
    // fails because the byte after the prefix is 'o', not '/'.
    if (base.empty() || target.empty() || target.compare(0, base.size(), base) != 0 ||
        (target.size() > base.size() && base.back() != '/' && target[base.size()] != '/')) {
        if (why) *why = "it resolves outside the recordings folder";
        return false;
    }
    return true;
}

bool TlcEndpointEmu::setCallDestination(TlcCall* call, const std::string& calledId, const std::string&,
                                        const std::string&, const std::string&) {
    auto* emu = dynamic_cast<TlcCallEmu*>(call);
    if (!emu) return false;
    const std::string baseName = baseNameOf(calledId);
    if (!baseName.empty()) {
        // The stored name stays encoded; the safety check runs on its decoded form.
        emu->setBaseName(baseName);
        std::string why;
        if (!isSafeRecordingName(TlcMediumEmu::decodeBaseName(baseName), &why)) {
            getLogger()->error("%s: Refusing recording name \"%s\": %s.", getName().c_str(), baseName.c_str(),
                               why.c_str());
            // A refused name does not fail the call; the call is only marked so that no file is
            // looked up.
            emu->refuseRecording();
        }
    } else {
        emu->setLoopback(true);
    }
    // Each present medium gets an input channel for its input capability before the media session
    // is announced and the player starts.
    for (int type = TlcMedium::AUDIO; type <= TlcMedium::H224; ++type)
        if (UniRef<TlcMedium> medium = call->getMedium(type)) {
            UniRef<Capability> capability = medium->getInputCapability();
            medium->handle_createChannelIn(capability.get());
        }
    call->notifyMediaSessionChanged();
    // The start result is ignored: the call is set up and true is returned either way.
    emu->startPlayer();
    return true;
}
