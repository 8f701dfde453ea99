#pragma once

#include <cstdint>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/strings/UniStr.h"
#include "sdp/SDPField.h"

class Capability;
class SDPFieldA;
class SDPFieldA_fmtp;
class SDPFieldA_rtpmap;
class SDPFieldA_tcap;
class TlcCall;
class TlcMediumSDP;

// Direction values of a medium, as getDirection answers them.
enum SDPDirection : int32_t {
    SDPDIR_INACTIVE = 0,
    SDPDIR_SENDONLY = 1,
    SDPDIR_RECVONLY = 2,
    SDPDIR_SENDRECV = 3,
};

// RTCP feedback mask of a payload format.
enum SDPRtcpFeedback : int32_t {
    SDPFB_NACK = 1,
    SDPFB_PLI = 2,
    SDPFB_FIR = 4,
    SDPFB_TMMBR = 8,
    SDPFB_RSIZE = 0x10,
    SDPFB_VAVA = 0x20,
    SDPFB_XMESSAGE = 0x40,
};

// Fingerprint hash numbers (those of the DTLS negotiator).
enum SDPFingerprintHash : int32_t {
    SDPHASH_NONE = 0,
    SDPHASH_SHA1 = 2,
    SDPHASH_SHA224 = 3,
    SDPHASH_SHA256 = 4,
    SDPHASH_SHA384 = 5,
    SDPHASH_SHA512 = 6,
    SDPHASH_MD5 = 7,
    SDPHASH_MD2 = 8,
};

// One SDP session description, held as one ordered list of lines: session
// lines first, then each m= section in medium-index order, and inside a
// level the lines sorted by type code (the RFC 4566 order; lines of one
// type keep their insertion order). Whatever order lines are added in,
// toString writes them in that order.
//
// Medium index 0 is the session level, n the n-th m= section. Operations
// that return a line add a reference for the caller. No lock: one thread
// at a time builds or reads a description. SDP bodies carry keys: the line
// operations never log, parse logs what it skipped with the keys redacted,
// and offer/answer logs its decisions but no line. Attribute look-ups by
// name find the attributes in force, never an RFC 5939 attribute
// capability ("a=acap:1 recvonly" alone leaves a section sendrecv).
class SDPDescSession : public ReferencedObject {
public:
    // Limits of what parse stores: a description from a peer never grows
    // without bound.
    static constexpr int kMaxLines = 4096;
    static constexpr int kMaxLineLength = 8192;

    SDPDescSession();
    // Parses text (see parse).
    explicit SDPDescSession(const UniStrAbstract& text);
    explicit SDPDescSession(const char* text);
    ~SDPDescSession() override;

    SDPDescSession(const SDPDescSession&) = delete;
    SDPDescSession& operator=(const SDPDescSession&) = delete;

    // A new description with clones of every line; the caller owns it.
    virtual SDPDescSession* clone() const;
    // Adds v=0, s=- and t=0 0 where the session level lacks them.
    virtual void addDefaultFields();
    // Inserts a line by the ordering rule and retains it. False for a
    // negative medium index, a second m= line of an index, or a line of a
    // section that does not exist yet.
    virtual bool addField(SDPField* field);
    virtual bool hasFieldOfType(int type, int start = 0) const;
    virtual bool hasFieldInMedium(int type, int medium) const;
    virtual int countFieldsOfType(int type, int start = 0) const;
    virtual int countFieldsInMedium(int type, int medium) const;
    // First line of that type and medium from start; null when none.
    virtual SDPField* getField(int type, int medium, int start = 0) const;
    virtual SDPField* getFieldAt(int index) const;
    int getFieldCount() const;

    virtual bool hasAttribute(int medium, const char* name) const;
    virtual bool hasAttribute(int medium, const UniStrAbstract& name) const;
    virtual bool removeAttribute(int medium, const char* name);
    virtual bool removeAttribute(int medium, const UniStrAbstract& name);
    // First attribute of that name (ignoring case) in the section only.
    virtual SDPFieldA* getAttribute(int medium, const UniStrAbstract& name) const;
    virtual SDPFieldA* getAttribute(int medium, const char* name) const;
    virtual bool mediumHasFormat(int medium, const char* format) const;
    virtual bool mediumHasFormat(int medium, const UniStrAbstract& format) const;
    virtual SDPFieldA_rtpmap* getRtpmap(int medium, const UniStrAbstract& format) const;
    virtual SDPFieldA_rtpmap* getRtpmapByEncoding(int medium, const UniStrAbstract& name) const;
    virtual SDPFieldA_fmtp* getFmtp(int medium, const UniStrAbstract& format) const;

    // SDPDirection of a section: inactive wins, then recvonly, then
    // sendonly; sendrecv otherwise; -1 for a negative index. Session-level
    // direction attributes are not consulted.
    virtual int getDirection(int medium) const;
    // Replaces the section's direction attributes; sendrecv (or -1) writes
    // none, as it is the default.
    virtual void setDirection(int medium, int direction);
    // SDPRtcpFeedback mask of one payload format of a section.
    virtual int getRtcpFeedback(int medium, const UniStrAbstract& format) const;
    // Swaps sendonly and recvonly in every medium; drops sendrecv.
    virtual void reverseDirections();
    virtual bool isRecvOnly(int medium) const;
    virtual bool isSendOnly(int medium) const;
    virtual bool isSendRecv(int medium) const;
    virtual bool isInactive(int medium) const;
    virtual bool isActive(int medium) const;

    virtual bool hasMedium(int medium) const;
    // m= lines, only those of the media name (ignoring case) when given.
    virtual int countMedia(const char* name = nullptr) const;
    virtual bool removeMedium(int medium);
    virtual void removeAllMedia();
    // Port 0; flag 1 keeps the formats (without it only the first stays:
    // an m= line needs one), flag 2 the direction attributes; every other
    // line of the section goes.
    virtual void clearMedium(int medium, int flags);
    // Every medium of that name (all when name is null).
    virtual void clearMediaByName(const char* name, int flags);
    virtual bool disableMedium(int medium);
    virtual void disableMediaByName(const char* name);
    virtual bool removeFieldAt(int index);
    virtual bool removeField(int type, int medium);
    virtual void clear();

    // Adds the lines of an SDP text. Lines with an unknown letter are
    // dropped silently; a line without "=" in second place, one whose value
    // does not fit its line's grammar (with the lines of its section, for
    // an m= line) or one that cannot be stored is skipped and makes the
    // answer false while the rest is kept. Skipped lines and the text are
    // logged (keys redacted; a few descriptions a minute).
    virtual bool parse(const UniStrAbstract& text);
    bool parse(const char* text);
    // Starts a new minute of the parse-fault log (tests).
    static void resetParseFaultLimit();
    // Every line followed by CR LF, in list order.
    virtual UniStr toString() const;
    virtual int noOperation();

    // List position of the first line of that medium at or after start.
    virtual int indexOfMedium(int medium, int start = 0) const;
    // Medium index of the first m= line from start with that media name
    // and, when profile is not 0, the transport of that profile bit.
    virtual int findMedium(const UniStrAbstract& name, int profile = 0, int start = 0) const;
    virtual int findMedium(const char* name, int profile = 0, int start = 0) const;
    // A video section whose content role matches roles (negative roles:
    // the first video section); with role bit 1 a "control" section also
    // counts. -1 when none.
    virtual int findVideoMediumByRole(int roles, int start = 0) const;
    // Role mask of the section's "content" attribute; without one 1 for a
    // "control" section, else -1.
    virtual int getContentRole(int medium) const;
    virtual int findMediumByEncoding(const UniStrAbstract& name, int start = 0) const;
    virtual int findMediumByEncoding(const char* name, int start = 0) const;
    virtual int indexOfMediumByName(const UniStrAbstract& name, int start = 0) const;
    virtual int indexOfMediumByName(const char* name, int start = 0) const;
    // c= of the section, else of the session, else the o= address.
    virtual UniStr getConnectionAddress(int medium) const;
    virtual UniStr getConnectionAddressByName(const UniStrAbstract& name) const;
    virtual UniStr getConnectionAddressByName(const char* name) const;
    // Sets the section's c= address, adding the line when missing.
    virtual void setConnectionAddress(int medium, const UniStrAbstract& address);
    // -1 without an m= line.
    virtual int getPort(int medium) const;
    virtual int getPortByName(const UniStrAbstract& name) const;
    virtual int getPortByName(const char* name) const;
    // a=rtcp port, else port + 1 (0 for a port of 0); -1 for a transport
    // that is not RTP.
    virtual int getRtcpPort(int medium) const;
    virtual int getRtcpPortByName(const UniStrAbstract& name) const;
    virtual int getRtcpPortByName(const char* name) const;
    virtual void setPort(int medium, int port);
    virtual UniStr getMediaName(int medium) const;
    virtual void setMediaName(int medium, const UniStrAbstract& name);
    // Bit/s of the first session-level b= line when it is TIAS, else -1.
    virtual int getSessionBandwidthTIAS() const;
    // Kbit/s x 1000 of the first session-level b= line when it is AS or
    // CT, else -1.
    virtual int getSessionBandwidthAS() const;
    virtual SDPFieldA_tcap* getTcapByNumber(int number) const;
    // Drops every creq, pcfg, acap and tcap attribute.
    virtual void removeCapabilityNegotiation();

    // Attribute of a section or, for a medium above 0, of the session; with
    // a capability number above 0 an acap of that number is preferred.
    SDPFieldA* getrMediumOrSessionAttributeByName(int medium, const char* name, int capNumber) const;
    // 0 audio, 1 video (2 with a presentation content role), 2 control,
    // 3 application, 4 anything else or no m= line.
    int getMediumKind(int medium) const;
    int findMediumByKind(int kind, int start = 0) const;
    // SDP media name of a call-model medium type.
    static const char* getMediaTypeName(int mediumType);
    void removeRtcpFeedback(int medium);
    int findCryptoAttribute(int medium, int start = 0) const;
    // Every level's "creq" attributes, if any, end with "cap-v0".
    bool supportsRequiredCapabilities() const;
    // "<hash> <hex pairs>" of a fingerprint attribute. On success the
    // SDPFingerprintHash and the pairs; otherwise false, SDPHASH_NONE and
    // an empty text. MD2 and MD5 are refused: they cannot authenticate a
    // DTLS peer.
    static bool parseFingerprint(const UniStrAbstract& text, int& hash, UniStr& hex);

    // --- offer/answer (call thread) ---

    // Applies a received offer or answer (SDPDescriptionFlags) to the
    // call's four media: binds sections to media, reads their formats,
    // direction, transport and security, and shuts media left unbound.
    virtual void processRemoteDescription(TlcCall* call, int flags);
    // Whether a format of an offer (the remote's capability) can be answered
    // with one of ours.
    static bool answersFormat(const Capability* mine, const Capability* offered);
    // Writes one medium's m= section of a local offer or answer, appending
    // a section for index -1. False when the section does not exist or
    // cannot belong to the medium.
    virtual bool mergeMediaFromCapDescriptors(TlcMediumSDP* medium, bool omitMaxBitrate, int mediumIndex, int flags);

    // The next RFC 5939 capability number to hand out (starts at 1).
    int getNextCapabilityNumber() const;
    int takeNextCapabilityNumber();

private:
    void initialize();
    // List position of the m= line (or first line) of a section, -1 if none.
    int sectionStart(int medium) const;
    // One past the last line of a section (the list size at the end).
    int sectionEnd(int medium, int from) const;
    SDPField* mLineOf(int medium) const;

    std::vector<SDPField*> m_fields;
    int m_nextCapabilityNumber = 1;
};
