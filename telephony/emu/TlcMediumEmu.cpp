/*
 * Emulates a call medium from recorded files. Each receiving or transmitting channel opens over a
 * recording file named from the call's decoded recording name plus a per-type suffix, with the
 * first suffix tried before the second. Creating a channel only stores the gained direction bit in
 * an atomic; the handler overrides fold it into the medium's direction after the base handler
 * returns. Capabilities are picked from the last payload type seen, else the recorded class, else
 * the first input entry. While the player converts records, the dynamic payload types of the input
 * set are renumbered to match the recording and registered again when any changes.
 */
#include "telephony/emu/TlcMediumEmu.h"

#include <strings.h>

#include "base/system/UniFile.h"
#include "base/logging/UniLogger.h"
#include "codec/zid/PacketZID.h"
#include "rtp/PacketRtp.h"
#include "telephony/capabilities/CapSet.h"
#include "telephony/emu/TlcCallEmu.h"
#include "telephony/emu/TlcCallEmuPlayer.h"
#include "telephony/emu/TlcChannelEmu.h"
#include "telephony/emu/TlcEndpointEmu.h"

namespace {

// Per medium type: receiving then transmitting, each ".zid" then ".rtp".
// The second transmitting suffix of H224 carries a V that the first lacks.
const char* const kSuffixes[4][2][2] = {
    {{"_AI.zid", "_AI.rtp"}, {"_AO.zid", "_AO.rtp"}},
    {{"_VI.zid", "_VI.rtp"}, {"_VO.zid", "_VO.rtp"}},
    {{"_VH239I.zid", "_VH239I.rtp"}, {"_VH239O.zid", "_VH239O.rtp"}},
    {{"_H224I.zid", "_H224I.rtp"}, {"_H224O.zid", "_VH224O.rtp"}},
};

}  // namespace

TlcMediumEmu::TlcMediumEmu(TlcCallEmu* call, int type) : TlcMedium(call, type) {}

// Copies the name one character at a time. At a match the loop skips the whole three-character
// escape (i += 2 plus the loop's ++i), so "rec%2Fcall" becomes "rec/call". The remaining-size test
// stops a comparison from starting inside the last two characters, so a trailing "%" or "%2"
// passes through unchanged.
std::string TlcMediumEmu::decodeBaseName(const std::string& baseName) {
    std::string name;
    name.reserve(baseName.size());
    for (size_t i = 0; i < baseName.size(); ++i) {
        if (baseName.size() - i >= 3 && strncasecmp(baseName.c_str() + i, "%2f", 3) == 0) {
            name += '/';
            i += 2;
        } else {
            name += baseName[i];
        }
    }
    return name;
}

// Any out-of-range argument yields null, which createFromFiles takes as the end of its attempts.
// The type indexes the table rows directly, and the kind (1 or 2) becomes column 0 or 1. For
// example, receiving audio on attempt 1 gives "_AI.rtp".
const char* TlcMediumEmu::getChannelSuffix(int type, int kind, int attempt) {
    if (type < AUDIO || type > H224 || (kind != KIND_RECEIVING && kind != KIND_TRANSMITTING) || attempt < 0 ||
        attempt > 1)
        return nullptr;
    return kSuffixes[type][kind - 1][attempt];
}

// Returns null without logging when the call is not a TlcCallEmu, has no emulated endpoint, or has
// a refused recording name. A failed resolve and a missing file each log their own error. The
// direction bit is only stored here; applyDirectionGain applies it later.
UniRef<TlcChannel> TlcMediumEmu::createChannelFile(int kind, const char* suffix, Capability* capability) {
    UniRef<TlcCall> call = getCall();
    auto* emu = dynamic_cast<TlcCallEmu*>(call.get());
    TlcEndpointEmu* endpoint = emu ? emu->getEmuEndpoint() : nullptr;
    // A refused recording name was logged once by the endpoint.
    if (!endpoint || emu->isRecordingRefused()) return nullptr;
    const std::string name = decodeBaseName(emu->getBaseName()) + suffix;
    UniFile file;
    std::string why;
    if (!endpoint->resolveRecordingFile(name, file, &why)) {
        getLogger()->error("%s: Unable to create channel for file %s: %s.", getName().c_str(), name.c_str(),
                           why.c_str());
        return nullptr;
    }
    if (!file.exists()) {
        getLogger()->error("%s: Unable to create channel for file %s: file not present.", getName().c_str(),
                           file.fullPath().c_str());
        return nullptr;
    }
    // Transmitting adds the TX bit and any other kind the RX bit. A second channel of the same
    // kind just ORs the same bit again.
    if (kind == KIND_TRANSMITTING) {
        m_directionGain.fetch_or(TLC_MEDIUM_DIR_TX);
        return UniRef<TlcChannel>(new TlcOutChannelEmu(this, capability, file));
    }
    m_directionGain.fetch_or(TLC_MEDIUM_DIR_RX);
    return UniRef<TlcChannel>(new TlcInChannelEmu(this, capability, file));
}

// Stops at the first attempt whose file gives a channel. A null suffix, as for a type without
// recordings, ends the loop early. The single closing error covers both the no-file and the
// no-suffix case.
UniRef<TlcChannel> TlcMediumEmu::createFromFiles(int kind, Capability* capability) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const char* suffix = getChannelSuffix(getType(), kind, attempt);
        if (!suffix) break;
        if (UniRef<TlcChannel> channel = createChannelFile(kind, suffix, capability)) return channel;
    }
    getLogger()->error("%s: Failed to create %s channel for unknown medium type %s.", getName().c_str(),
                       kind == KIND_RECEIVING ? "IN" : "OUT", getTypeName(getType()));
    return nullptr;
}

// Rewraps the generic channel as the inbound type. retain takes its own reference on the same
// object before channel drops its reference on return.
UniRef<TlcInChannel> TlcMediumEmu::createInChannel(Capability* capability) {
    UniRef<TlcChannel> channel = createFromFiles(KIND_RECEIVING, capability);
    return UniRef<TlcInChannel>::retain(static_cast<TlcInChannel*>(channel.get()));
}

UniRef<TlcOutChannel> TlcMediumEmu::createOutChannel(Capability* capability) {
    UniRef<TlcChannel> channel = createFromFiles(KIND_TRANSMITTING, capability);
    return UniRef<TlcOutChannel>::retain(static_cast<TlcOutChannel*>(channel.get()));
}

// exchange(0) takes and clears the pending bits in one step, so each gained bit is applied once
// even if another channel is created meanwhile. Zero leaves the direction untouched.
void TlcMediumEmu::applyDirectionGain() {
    if (const uint32_t gain = m_directionGain.exchange(0)) setDirection(getDirection() | gain);
}

// The base handler runs first, so any bit gained while it runs is applied right after it.
void TlcMediumEmu::handle_createChannelIn(Capability* capability) {
    TlcMedium::handle_createChannelIn(capability);
    applyDirectionGain();
}

void TlcMediumEmu::handle_createChannelOut(Capability* capability) {
    TlcMedium::handle_createChannelOut(capability);
    applyDirectionGain();
}

// A last transmitted payload type of -1 means none has been recorded yet. Without a payload type
// or an output set there is nothing to look up.
UniRef<Capability> TlcMediumEmu::getOutputCapability() {
    const int pt = getLastTxPayloadType();
    UniRef<CapSet> set = getOutputCapSet();
    if (pt == -1 || !set) return nullptr;
    return set->findByPayloadType(pt);
}

UniRef<Capability> TlcMediumEmu::getInputCapability() {
    // Capabilities without a payload type carry -1: only a real one counts.
    if (const int pt = getLastRxPayloadType(); pt >= 0)
        if (UniRef<Capability> last = findCapabilityByPayloadType(pt)) return last;
    // The lock is taken only after the payload-type lookup and covers the reads of the input set.
    // The fallbacks are the entry of the recorded class (0 meaning none), then the set's first
    // entry.
    UniLockGuard<UniMutex> lock(getMediumLock());
    UniRef<CapSet> set = getInputCapSet();
    if (!set) return nullptr;
    if (const int32_t recorded = getRecordedClass())
        if (UniRef<Capability> c = set->getByClass(recorded)) return c;
    return set->get(0);
}

// The proposal's input set becomes our output set, and its output capability is applied directly.
// All three negotiable elements are then reported complete at once, matching
// getNegotiableElements, so negotiation ends without waiting for a reply.
void TlcMediumEmu::onNegotiationStarted() {
    const TlcNegotiableMediumState proposal = getActiveProposal();
    if (UniRef<CapSet> in = proposal.getCapSetIn()) setOutputCapSet(in.get());
    if (UniRef<Capability> out = proposal.getCapabilityOut()) applyOutputCapability(out.get());
    checkNegotiationComplete(ELEM_CAPSET_IN | ELEM_DIRECTION | ELEM_CAPABILITY_OUT, 0, 0);
}

// Walks the input set in order. The first capability of the recorded class takes the recorded
// payload type, and every other one takes 96, 97 and so on, skipping that type. For example,
// recorded type 97 on the second of three entries gives 96, 97, 98. Null entries use no number.
void TlcMediumEmu::alignPayloadTypes(int payloadType, int32_t recordedClass) {
    {
        UniLockGuard<UniMutex> lock(getMediumLock());
        UniRef<CapSet> set = getInputCapSet();
        if (!set) return;
        bool matched = false;
        bool changed = false;
        int next = 96;
        for (int i = 0; i < set->getCount(); ++i) {
            Capability* c = set->getAt(i);
            if (!c) continue;
            int wanted;
            if (!matched && c->getClass() == recordedClass) {
                wanted = payloadType;
                matched = true;
            } else {
                if (next == payloadType) ++next;
                wanted = next++;
            }
            if (c->getPayloadType() != wanted) {
                c->setPayloadType(wanted);
                changed = true;
            }
        }
        // Registration runs only when some type actually changed. It runs after the block ends, so
        // the medium lock has been released first.
        if (!changed) return;
    }
    registerPayloadTypes();
}

// The converter writes into the reader's buffer, up to its fixed size, and reports the packet
// length. Any result other than the two handled below counts as converted.
int TlcMediumEmu::convertRecordedPacket(const PacketZID& record, EmuStreamReader& reader) {
    int length = 0;
    const int result = m_converter.convert(record, reader.getBuffer(), EmuStreamReader::kBufferSize, length);
    if (result == EmuRecordConverter::UNSUPPORTED) {
        getLogger()->error("%s: Unsupported ZID packet version.", getName().c_str());
        return 0;
    }
    if (result == EmuRecordConverter::TOO_LARGE) {
        getLogger()->error("%s: Skipping a recorded packet of %d bytes: larger than the %d-byte buffer.",
                           getName().c_str(), record.getPayloadLength(), EmuStreamReader::kBufferSize);
        return 0;
    }
    // Only version 3 records are aligned. The payload type is peeked from the converted RTP
    // packet, and only a dynamic one (96 or above) with a known recorded class renumbers the input
    // set.
    if (record.getVersion() == 3) {
        const int payloadType = PacketRtp::peekPayloadType(reader.getBuffer(), length);
        const int32_t recordedClass = getRecordedClass();
        if (payloadType >= 96 && recordedClass != 0) alignPayloadTypes(payloadType, recordedClass);
    }
    return 1;
}
