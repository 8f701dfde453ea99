#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "base/strings/UniStr.h"

class JSON_object;

// One bit per capability class; a set of classes is a mask of these.
enum CapabilityClass : int32_t {
    CAPCLASS_NONE = 0,
    CAPCLASS_G7231 = 0x1,
    CAPCLASS_G711A = 0x2,
    CAPCLASS_G711U = 0x4,
    CAPCLASS_GSMFR = 0x8,  // named, but no class of its own
    CAPCLASS_G728 = 0x10,
    CAPCLASS_G729 = 0x20,
    CAPCLASS_OPUS = 0x80,
    CAPCLASS_AMR = 0x100,
    CAPCLASS_G722 = 0x200,
    CAPCLASS_G7221 = 0x400,
    CAPCLASS_G7221C = 0x800,
    CAPCLASS_H261 = 0x1000,
    CAPCLASS_H263 = 0x2000,
    CAPCLASS_H264 = 0x4000,
    CAPCLASS_RTVIDEO = 0x8000,
    CAPCLASS_VP8 = 0x10000,
    CAPCLASS_ULPFEC = 0x20000,  // named, but no class of its own
    CAPCLASS_H224 = 0x40000,
    CAPCLASS_UI_BASICSTRING = 0x100000,
    CAPCLASS_UI_GENERALSTRING = 0x200000,
    CAPCLASS_UI_HOOKFLASH = 0x400000,
    CAPCLASS_UI_IA5STRING = 0x800000,
    CAPCLASS_UI_DTMF = 0x1000000,
    CAPCLASS_UI_RFC2833 = 0x2000000,
    CAPCLASS_CTRL_H239 = 0x4000000,
    CAPCLASS_MPX_H223 = 0x20000000,
    CAPCLASS_MPX_H2250 = 0x40000000,
};

// Direction bits: RECEIVE_AND_TRANSMIT is RECEIVE | TRANSMIT.
enum CapabilityDirection : uint32_t {
    CAPDIR_UNKNOWN = 0,
    CAPDIR_RECEIVE = 1,
    CAPDIR_TRANSMIT = 2,
    CAPDIR_RECEIVE_AND_TRANSMIT = 3,
    CAPDIR_INACTIVE = 4,
};

enum CapabilityMediaType : uint32_t {
    CAPMEDIA_NONE = 0,
    CAPMEDIA_GENERIC = 1,
    CAPMEDIA_AUDIO = 2,
    CAPMEDIA_VIDEO = 4,
    CAPMEDIA_DATA = 8,
    CAPMEDIA_NONSTANDARD = 16,
    CAPMEDIA_USERINPUT = 32,
    CAPMEDIA_CONTROL = 64,
};

// One media format or facility an endpoint can receive or send: a codec with
// its parameters, the H.224 data channel, the H.239 control channel, a kind
// of user input or a multiplex. This is the root of the capability family;
// the negotiator, the SDP layer, the call controller and the JSON interface
// all read capabilities through it.
//
// Capabilities are plain data and carry no lock: one thread builds and fills
// a capability, after which it is only read (the reference count alone may
// be used from several threads). Code that needs a variant of a shared
// capability clones it and changes the clone. Hold them with UniRef<T>.
//
// Bitrates are in units of 100 bit/s throughout; -1 means "not given".
// Skip masks (64 bits wide): bits 0x1 to 0x40 select the fields of this class (clock rate,
// direction, payload type, program id, control URL, RTCP flags, crypto
// suites); subclasses use the bits from 0x10000 upward for their own.
class Capability : public ReferencedObject {
public:
    static constexpr uint32_t SKIP_CLOCKRATE = 0x1;
    static constexpr uint32_t SKIP_DIRECTION = 0x2;
    static constexpr uint32_t SKIP_PAYLOADTYPE = 0x4;
    static constexpr uint32_t SKIP_PROGRAMID = 0x8;
    static constexpr uint32_t SKIP_CONTROLURL = 0x10;
    static constexpr uint32_t SKIP_RTCPFLAGS = 0x20;
    static constexpr uint32_t SKIP_CRYPTOSUITES = 0x40;

    // Overhead kind of getOverheadBitrate: IP, UDP and RTP headers in bit/s.
    static constexpr int OVERHEAD_IP_UDP_RTP = 1;

    // A plain capability (class 0) stands for a format without a class.
    explicit Capability(int32_t capClass = CAPCLASS_NONE);
    ~Capability() override;

    Capability(const Capability&) = delete;
    Capability& operator=(const Capability&) = delete;

    // A new object of the same concrete class, equal to this one (compare 0);
    // the caller owns its one reference.
    virtual Capability* clone() const;

    virtual int32_t getClass() const { return m_class; }
    // Always true.
    virtual bool setDirection(uint32_t direction);
    virtual uint32_t getDirection() const { return m_direction; }
    // "RX", "TX", "RX&TX" or the empty text.
    virtual const char* getDirectionName() const;
    virtual uint32_t getMediaType() const { return m_mediaType; }
    virtual uint32_t getCryptoSuites() const { return m_cryptoSuites; }
    virtual void setCryptoSuites(uint32_t mask) { m_cryptoSuites = mask; }
    virtual void setMediaTypeName(const char* text);
    // The explicit SDP media name, else the one of the media type.
    virtual UniStr getMediaTypeName() const;
    virtual void setName(const char* text);
    // The explicit name, else the long name of the class.
    virtual UniStr getName() const;
    // The explicit name, else getSdpEncodingName.
    virtual UniStr getEncodingName() const;
    // "?" for a class without a short name.
    virtual UniStr getShortName() const;
    virtual int getMaxBitrate() const { return -1; }
    virtual int getMinBitrate() const { return -1; }
    // The static RTP payload type of the format, or -1.
    virtual int getFixedPayloadType() const { return -1; }
    // The set payload type when it is 0 or more, else the fixed one.
    virtual int getPayloadType() const;
    virtual void setPayloadType(int payloadType) { m_payloadType = payloadType; }
    virtual int getDefaultClockRate() const;
    virtual void setClockRate(int hz) { m_clockRate = hz; }
    virtual void setProgramID(int id) { m_programId = id; }
    // Option letters ("A", "B", "D" ...); only some classes keep them.
    virtual void setAnnexes(const char* letters, bool on);
    virtual UniStr getAnnexes() const;
    virtual void setControlURL(const UniStrAbstract& url) { setControlURL(url.c_str()); }
    virtual void setControlURL(const char* url);
    virtual UniStr getControlURL() const { return m_controlURL; }
    virtual void setRtcpFlags(uint32_t mask) { m_rtcpFlags = mask; }
    virtual uint32_t getRtcpFlags() const { return m_rtcpFlags; }
    // "G711A@640H"; with bit 0 of verbose set also direction, payload type,
    // clock, RTCP feedback, crypto suites and the format's parameters.
    virtual UniStr toString(int verbose = 0) const;
    virtual UniStr getSdpEncodingName() const;
    // Bitrate in bit/s that the kind of overhead adds, or -1.
    virtual int getOverheadBitrate(int kind, int bitrate) const;
    // Appends this capability's keys to out, in the order the API shows them.
    virtual void toJSON(JSON_object& out) const;
    // Reads what toJSON writes, except derived values; a key that is missing
    // or of another type leaves its field as it is ("name", "type" and "dir"
    // excepted: those are always assigned).
    virtual void fromJSON(const JSON_object& in);
    // Copies every field onto target; a target of another class receives the
    // fields the two classes share.
    virtual void copyTo(Capability* target) const;
    // 0 equal, 1 this offers more, -1 this offers less, -2 not comparable
    // (another class, or more in one field and less in another). Fields whose
    // bit is set in skip are left out.
    virtual int compare(const Capability* other, uint64_t skip) const;
    virtual bool isUsable(uint64_t skip) const;
    // Narrows this capability in place to what both support.
    virtual void intersect(const Capability* other, uint64_t skip);
    virtual UniStr getParametersString() const;

    // Plain field getters.
    int getPayloadTypeField() const { return m_payloadType; }
    // The clock rate field (-1: not set) and the rate in use.
    int getClockRateField() const { return m_clockRate; }
    int getClockRate() const;
    int getProgramID() const { return m_programId; }

    // A new capability of the class's concrete type with its defaults, one
    // reference for the caller. Bits without a class (GSM, ulpfec, unknown)
    // give a plain capability of class 0.
    static Capability* createByClass(int32_t capClass);
    // Table look-ups by class bit; unknown bits give "?", "UNKNOWN", the
    // empty text or -1.
    static const char* getClassName(int32_t capClass);
    static const char* getJSONClassName(int32_t capClass);
    static const char* getLongName(int32_t capClass);
    static const char* getSdpNameOfClass(int32_t capClass);
    static int getDefaultClockRateOfClass(int32_t capClass);
    static int32_t getClassMaskForMediaType(uint32_t mediaType);
    // The payload type to use when none was negotiated, or -1.
    static int getDefaultPayloadType(const Capability* capability);

    // "AUDIO", "VIDEO" ... ("UNKNOWN" for other values) and back (0 when
    // unknown).
    static const char* getJSONMediaTypeName(uint32_t mediaType);
    static uint32_t getMediaTypeOfJSONName(const char* name);
    // "audio", "video", "application", "nonstandard", "userinput" or empty.
    static const char* getSdpMediaTypeName(uint32_t mediaType);
    // "RECEIVE", "TRANSMIT", "RECEIVE_AND_TRANSMIT", "INACTIVE", else
    // "UNKNOWN"; and back (0 when unknown).
    static const char* getJSONDirectionName(uint32_t direction);
    static uint32_t getDirectionOfJSONName(const char* name);
    // "RX", "TX", "RX&TX" for 1 to 3, else empty.
    static const char* getShortDirectionName(uint32_t direction);

protected:
    // The media type is set by the intermediate class of each media kind.
    void setMediaType(uint32_t mediaType) { m_mediaType = mediaType; }

private:
    int32_t m_class;
    uint32_t m_direction = CAPDIR_UNKNOWN;
    uint32_t m_mediaType = CAPMEDIA_NONE;
    UniStr m_name;
    UniStr m_mediaTypeName;
    int32_t m_payloadType = -1;
    int32_t m_clockRate = -1;
    int32_t m_programId = -1;
    uint32_t m_rtcpFlags = 0;
    UniStr m_controlURL;
    uint32_t m_cryptoSuites = 0;
};
