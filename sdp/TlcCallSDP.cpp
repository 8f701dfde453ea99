/*
 * Keeps the offer/answer bookkeeping of a call and moves SDP between the call and its media.
 * processRemoteSDP stores a port-0 copy of each received m= line as the answer template, then
 * hands the description to the session, and fillLocalSDP starts each local description from that
 * template before every SDP medium writes its own section under m_sdpLock. Both end with
 * countDescription, so nextLocalFlags and nextRemoteFlags, read during the work, still see the
 * counts from before it. The other methods pick how a renegotiation is sent, rate an offer that
 * cannot be used, drop the call after an unusable answer, and set up the call certificate that
 * each medium later picks up.
 */
#include "sdp/TlcCallSDP.h"

#include "base/logging/UniLogger.h"
#include "sdp/SDPDescSession.h"
#include "sdp/SDPFieldM.h"
#include "sdp/SDPFieldO.h"
#include "sdp/TlcMediumSDP.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/capabilities/CapSet.h"
#include "telephony/capabilities/Capability.h"

TlcCallSDP::TlcCallSDP(TlcEndpoint* endpoint, int maxOutputBitrate, int maxInputBitrate)
    : TlcCall(endpoint, maxOutputBitrate, maxInputBitrate) {
    // Room for kTemplateCapacity sections up front; an offer with more sections still fits,
    // because push_back grows the vector.
    m_template.reserve(kTemplateCapacity);
}

TlcCallSDP::~TlcCallSDP() {
    {
        // Released under the same lock getCertificate takes, so a reader gets either the old
        // reference or an empty one.
        std::lock_guard<std::mutex> g(m_certificateLock);
        m_certificate.reset();
    }
    m_template.clear();
}

UniRef<AuthCertificate> TlcCallSDP::getCertificate() const {
    std::lock_guard<std::mutex> g(m_certificateLock);
    return m_certificate;
}

int TlcCallSDP::nextLocalFlags(bool offer) const {
    // Only the counts of the same side decide: a local description is "first" until any local
    // offer or answer has been counted, whatever the remote side has sent. Example: after one
    // remote offer and nothing local, nextLocalFlags(false) gives LOCAL | ANSWER | FIRST.
    const bool first = m_localOffers.load() == 0 && m_localAnswers.load() == 0;
    return SDPDESC_LOCAL | (offer ? SDPDESC_OFFER : SDPDESC_ANSWER) | (first ? SDPDESC_FIRST : SDPDESC_UPDATE);
}

int TlcCallSDP::nextRemoteFlags(bool offer) const {
    const bool first = m_remoteOffers.load() == 0 && m_remoteAnswers.load() == 0;
    return SDPDESC_REMOTE | (offer ? SDPDESC_OFFER : SDPDESC_ANSWER) | (first ? SDPDESC_FIRST : SDPDESC_UPDATE);
}

bool TlcCallSDP::lastDescriptionIsRemoteOffer() const {
    // Reads the flags of the last counted description, local or remote.
    const int f = m_lastFlags.load();
    return (f & SDPDESC_REMOTE) && (f & SDPDESC_OFFER);
}

void TlcCallSDP::countDescription(int flags) {
    // The flags are stored even when they carry neither OFFER nor ANSWER; such a description moves
    // no counter. OFFER is checked before ANSWER, and LOCAL before REMOTE, so flags with both bits
    // of a pair count only once.
    m_lastFlags.store(flags);
    const bool local = flags & SDPDESC_LOCAL, remote = flags & SDPDESC_REMOTE;
    if (flags & SDPDESC_OFFER) {
        if (local) ++m_localOffers;
        else if (remote) ++m_remoteOffers;
    } else if (flags & SDPDESC_ANSWER) {
        if (local) ++m_localAnswers;
        else if (remote) ++m_remoteAnswers;
    }
}

void TlcCallSDP::processRemoteSDP(SDPDescSession* description, int flags) {
    // The media change is bracketed even when no description came, and the call is then still
    // counted under the given flags.
    MediaSessionChangeStarted();
    if (description) {
        const int count = description->countMedia();
        // Media sections are numbered from 1; section i goes in slot i-1, replacing the copy from
        // an earlier offer or adding a new one. Slots past count, left by a longer earlier offer,
        // stay in the template.
        for (int i = 1; i <= count; ++i) {
            UniRef<SDPField> line(description->getField(SDPFIELD_M, i));
            UniRef<SDPFieldM> copy;
            if (auto* m = dynamic_cast<SDPFieldM*>(line.get()))
                copy = UniRef<SDPFieldM>(static_cast<SDPFieldM*>(m->clone()));
            else
                copy = UniRef<SDPFieldM>(new SDPFieldM(i));
            // Port 0 in the template means a section that no medium fills in is sent back as
            // refused, which keeps every offered section in the answer.
            copy->setPort(0, 1);
            if (static_cast<int>(m_template.size()) >= i)
                m_template[i - 1] = copy;
            else
                m_template.push_back(copy);
        }
        // The template is updated first and the counters last, so while the media apply this
        // description they still see it as the next one rather than one already counted.
        description->processRemoteDescription(this, flags);
    }
    MediaSessionChangeCompleted();
    countDescription(flags);
}

void TlcCallSDP::fillLocalSDP(SDPDescSession* description, int flags) {
    if (!description) return;
    // Old media lines go first; each template line is cloned, so the writes that follow never
    // touch the port-0 template kept for later answers. Before any remote offer the template is
    // empty and the description starts with no m= lines.
    description->removeAllMedia();
    for (const UniRef<SDPFieldM>& m : m_template) {
        UniRef<SDPFieldM> copy(static_cast<SDPFieldM*>(m->clone()));
        description->addField(copy.get());
    }
    // Only a local description gets media sections, proposals and o= handling; any other is only
    // rebuilt from the template and counted.
    if (flags & SDPDESC_LOCAL) {
        UniLockGuard<UniMutex> lock(m_sdpLock);
        // In an updating answer with nothing of its own to propose (no proposed call state text,
        // no medium with an active proposal), every medium runs its deferred negotiation so the
        // result can go out in this answer.
        if ((flags & SDPDESC_ANSWER) && (flags & SDPDESC_UPDATE)) {
            bool anything = getProposedCallState().toString().size() > 0;
            for (int t = 0; t < kMediumCount && !anything; ++t)
                if (UniRef<TlcMedium> m = getMedium(t)) anything = m->hasActiveProposal();
            // Deferred proposals ride on this answer.
            if (!anything)
                for (int t = 0; t < kMediumCount; ++t)
                    if (UniRef<TlcMedium> m = getMedium(t)) m->negotiateProposed();
        }
        for (int t = 0; t < kMediumCount; ++t) {
            UniRef<TlcMedium> m = getMedium(t);
            if (auto* sdp = dynamic_cast<TlcMediumSDP*>(m.get())) sdp->writeSDP(description, flags);
        }
        // Applied after the sections are written, so each medium's proposed output capability
        // takes effect with the description that carries it.
        applyProposedOutputCapabilities();
        UniRef<SDPField> o(description->getField(SDPFIELD_O, 0));
        if (auto* line = dynamic_cast<SDPFieldO*>(o.get())) {
            // The first local description supplies the session id and version; each later one gets
            // that id and one more version. Example: first o= version 5, then 6, then 7.
            if (flags & SDPDESC_FIRST) {
                m_sessionId = line->getSessionId();
                m_sessionVersion = line->getSessionVersion();
            } else {
                line->setSessionId(m_sessionId);
                line->setSessionVersion(++m_sessionVersion);
            }
        }
    }
    countDescription(flags);
}

// Only media with an active proposal and a proposed output capability change; completion is then
// checked for every medium either way.
void TlcCallSDP::applyProposedOutputCapabilities() {
    for (int t = 0; t < kMediumCount; ++t) {
        UniRef<TlcMedium> m = getMedium(t);
        if (!m || !m->hasActiveProposal()) continue;
        if (UniRef<Capability> out = m->getProposedOutputCapability()) m->applyOutputCapability(out.get());
    }
    checkNegotiationCompleteForAllMedia(TlcMedium::ELEM_CAPABILITY_OUT, 0, 0);
}

void TlcCallSDP::scheduleNegotiation() {
    // Proposals are applied before the pending check, and that check comes before the state check,
    // so an unchanged SDP still finishes the negotiation even on a call that is no longer up.
    applyProposedOutputCapabilities();
    const std::string name = getName();
    bool pending = false;
    for (int t = 0; t < kMediumCount && !pending; ++t) {
        UniRef<TlcMedium> m = getMedium(t);
        if (auto* sdp = dynamic_cast<TlcMediumSDP*>(m.get())) pending = sdp->hasPendingChange();
    }
    if (!pending) {
        getLogger()->info("%s: Identical SDP does not need to be updated.", name.c_str());
        checkNegotiationCompleteForAllMedia(TlcMedium::ELEM_CAPSET_IN, 0, 0);
        return;
    }
    const int state = getState();
    if (state == CALLSTATE_DISCONNECTED || state == CALLSTATE_IDLE) return;
    const int last = m_lastFlags.load();
    // The four cases are tried in order: a remote offer is outstanding (our answer carries the
    // change), an incoming call with no offer from either side yet, any state other than a local
    // offer in flight (a new offer now), and a local offer still waiting for its answer.
    if (lastDescriptionIsRemoteOffer()) {
        getLogger()->info("%s: Nego scheduled for local SDP answer.", name.c_str());
    } else if (isIncoming() && m_remoteOffers.load() == 0 && m_localOffers.load() == 0) {
        // An INVITE without an offer: ours goes out in the 200 that answers
        // it; nothing may be sent in the early dialog.
        getLogger()->info("%s: Nego deferred to the offer in the answer.", name.c_str());
    } else if (!((last & SDPDESC_LOCAL) && (last & SDPDESC_OFFER))) {
        getLogger()->info("%s: Nego in SDP offer.", name.c_str());
        process_sendCapabilities();
    } else {
        // With our offer still unanswered, the timer retries later; a timer that is already
        // running is left alone, so repeated calls do not restart it.
        getLogger()->info("%s: Nego postponed after remote SDP answer.", name.c_str());
        if (UniTimer* timer = getSendCapabilitiesTimer(); timer && !timer->isRunning()) timer->start();
    }
}

bool TlcCallSDP::hasAcceptedMedium() const {
    for (int t = 0; t < kMediumCount; ++t) {
        UniRef<TlcMedium> m = getMedium(t);
        const auto* sdp = dynamic_cast<TlcMediumSDP*>(m.get());
        if (sdp && sdp->getSdpState() == TlcMediumSDP::SDPSTATE_ACCEPTED) return true;
    }
    return false;
}

namespace {

// Whether one of ours receives one of the offered formats; telephone
// events alone carry no media.
bool receivesAnyOffered(const CapSet* ours, const CapSet* offered) {
    // Telephone-event capabilities are skipped only on our side; an offered format counts only
    // with an RTP payload type in 0–127.
    if (!ours || !offered) return false;
    for (int i = 0; i < ours->getCount(); ++i) {
        const Capability* mine = ours->getAt(i);
        if (mine->getMediaType() == CAPMEDIA_USERINPUT) continue;
        for (int j = 0; j < offered->getCount(); ++j) {
            const Capability* theirs = offered->getAt(j);
            const int pt = theirs->getPayloadType();
            if (pt >= 0 && pt < 128 && SDPDescSession::answersFormat(mine, theirs)) return true;
        }
    }
    return false;
}

}  // namespace

int TlcCallSDP::findUnusableOffer() {
    // A code is returned as soon as one accepted medium shares a format. Otherwise 305 wins over
    // 302, which wins over 304. Example: the only used medium was refused but the remote gave it
    // port 5004 and no medium was accepted, so the result is 302.
    bool accepted = false, transport = false;
    for (int t = 0; t < kMediumCount; ++t) {
        UniRef<TlcMedium> m = getMedium(t);
        const auto* sdp = dynamic_cast<TlcMediumSDP*>(m.get());
        // Media the offer does not use play no part in the result.
        if (!sdp || sdp->getSdpState() == TlcMediumSDP::SDPSTATE_UNUSED) continue;
        if (sdp->getSdpState() != TlcMediumSDP::SDPSTATE_ACCEPTED) {
            // A section refused with a port of its own: its transport.
            transport = transport || sdp->getRemotePort() > 0;
            continue;
        }
        accepted = true;
        UniRef<CapSet> ours = m->getInputCapSet();
        if (!ours || ours->getCount() == 0)
            if (TlcCallListener* listener = getListener()) ours = listener->getReceiveCapabilities(m.get());
        if (receivesAnyOffered(ours.get(), m->getOutputCapSet().get())) return 0;
    }
    return accepted ? kWarnMediaFormat : transport ? kWarnTransport : kWarnMediaType;
}

void TlcCallSDP::dropUnusableAnswer(bool received) {
    // The drop reason and the text added to the log both follow only from whether media encryption
    // is required.
    const bool required = getMediaEncryptionPolicy() == TlcMedium::POLICY_REQUIRED;
    const char* why = required ? " (media encryption required)" : "";
    if (received)
        getLogger()->warn("%s: The SDP answer accepts no medium%s; dropping the call.", getName().c_str(), why);
    else
        getLogger()->warn("%s: No SDP answer to the offer%s; dropping the call.", getName().c_str(), why);
    drop(required ? kDropMediaEncryption : kDropUnsupportedMedia);
}

bool TlcCallSDP::applyMediaEncryptionPolicy(int policy) {
    // The certificate is set up only while the current policy is still disabled; any other current
    // policy returns false at once. A request for the disabled policy returns true without any
    // certificate.
    if (getMediaEncryptionPolicy() != TlcMedium::POLICY_DISABLED) return false;
    if (policy == TlcMedium::POLICY_DISABLED) return true;
    UniRef<AuthCertificate> certificate;
    // The endpoint's certificate is preferred; a new one, made for getCertificateURI, is built
    // only when the endpoint has none.
    if (TlcEndpoint* ep = getEndpoint()) certificate = ep->getCertificate();
    if (!certificate) {
        const std::string uri = getCertificateURI();
        certificate = UniRef<AuthCertificate>(new AuthCertificate(uri.c_str(), 0, kCertificateDays, kCertificateKeyBits,
                                                                  AuthCertificate::CERT_ENC_X509_ASN,
                                                                  AuthCertificate::KEY_TYPE_RSA,
                                                                  AuthCertificate::FP_SHA256));
    }
    // The fingerprint type is forced to SHA-256 on whichever certificate is used, including the
    // endpoint's.
    if (certificate && certificate->getFingerprintType() != AuthCertificate::FP_SHA256)
        certificate->setFingerprintType(AuthCertificate::FP_SHA256);
    const bool valid = certificate && certificate->isValid();
    // The certificate is stored even when it is not valid; the result only reports validity. Media
    // made later read it in their constructor or in refreshCertificate.
    std::lock_guard<std::mutex> g(m_certificateLock);
    m_certificate = certificate;
    return valid;
}
