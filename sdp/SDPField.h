#pragma once

#include <cstdint>
#include <string_view>

#include "base/core/ReferencedObject.h"
#include "base/strings/UniStr.h"

// Line type codes: the low byte is the line letter, the next byte the
// line's rank in the RFC 4566 order (m= first, so that it heads its
// section). Sorting by code gives the order a description is written in.
enum SDPFieldType : int32_t {
    SDPFIELD_NONE = 0,
    SDPFIELD_M = 0x16D,
    SDPFIELD_V = 0x276,
    SDPFIELD_O = 0x36F,
    SDPFIELD_S = 0x473,
    SDPFIELD_I = 0x569,
    SDPFIELD_U = 0x675,
    SDPFIELD_E = 0x765,
    SDPFIELD_P = 0x870,
    SDPFIELD_C = 0x963,
    SDPFIELD_B = 0xA62,
    SDPFIELD_T = 0xB74,
    SDPFIELD_R = 0xC72,
    SDPFIELD_Z = 0xD7A,
    SDPFIELD_K = 0xE6B,
    SDPFIELD_A = 0xF61,
};

enum SDPFieldScope : int32_t {
    SDPSCOPE_NONE = 0,
    SDPSCOPE_SESSION = 0x10000,
    SDPSCOPE_MEDIA = 0x20000,
};

// One line of a session description. Lines come from strangers, so no
// line class ever rejects a line loudly or logs: parse answers true or
// false, and accessors answer defaults for malformed values. Every number
// is read with a range check; an out-of-range value counts as malformed.
class SDPField : public ReferencedObject {
public:
    // A line of the given type code in a section (0 = session level).
    explicit SDPField(int type = SDPFIELD_NONE, int mediaIndex = 0);
    ~SDPField() override;

    // The line factory: a new, unparsed object of the class of a type code
    // (for a= the class is chosen by the attribute name in value). The
    // caller owns the one reference and calls setValue next.
    static SDPField* create(int type, int mediaIndex, const UniStrAbstract& value);
    static SDPField* create(int type, int mediaIndex, const char* value);
    // Type code of a line letter (either case); 0 for other characters.
    static int getTypeForLetter(char ch);

    // Stores text as the value text and parses it; the parse result.
    bool setValue(const UniStrAbstract& text);
    bool setValue(const char* text);

    virtual void setMediaIndex(int mediaIndex);
    virtual int getMediaIndex() const;
    virtual int getType() const;
    // SDPSCOPE_SESSION for index 0, SDPSCOPE_MEDIA above, 0 below.
    virtual int getScope() const;
    virtual char getLetter() const;
    // The text after "x=": rebuilt from the fields by the classes with fields.
    virtual UniStr getValueText() const;
    // Same class, media index and fields; the caller owns the reference.
    virtual SDPField* clone() const;
    // Letter, "=" and the value text, without a line end.
    virtual UniStr toString() const;
    virtual bool parse(const UniStrAbstract& text);
    // Copies fields, media index and type into other (of the same class).
    virtual void copyTo(SDPField* other) const;

    // The leading decimal number of text as atoi reads it (optional blanks
    // and sign, then digits; 0 when there are none), or fallback when that
    // number lies outside [low, high]. Never overflows.
    static int64_t readNumber(std::string_view text, int64_t low, int64_t high, int64_t fallback);
    // Non-empty, digits only, and within [low, high].
    static bool readDigits(std::string_view text, int64_t low, int64_t high, int64_t& out);

protected:
    int32_t m_mediaIndex;
    int32_t m_type;
    UniStr m_value;
};

// Lines whose value is kept and written back as it stands.
#define VORLIX_SDP_PLAIN_FIELD(Name, Code)                                       \
    class Name : public SDPField {                                              \
    public:                                                                     \
        explicit Name(int mediaIndex = 0) : SDPField(Code, mediaIndex) {}       \
        ~Name() override;                                                       \
        SDPField* clone() const override;                                       \
    };

VORLIX_SDP_PLAIN_FIELD(SDPFieldE, SDPFIELD_E)
VORLIX_SDP_PLAIN_FIELD(SDPFieldI, SDPFIELD_I)
VORLIX_SDP_PLAIN_FIELD(SDPFieldK, SDPFIELD_K)
VORLIX_SDP_PLAIN_FIELD(SDPFieldP, SDPFIELD_P)
VORLIX_SDP_PLAIN_FIELD(SDPFieldR, SDPFIELD_R)
VORLIX_SDP_PLAIN_FIELD(SDPFieldT, SDPFIELD_T)
VORLIX_SDP_PLAIN_FIELD(SDPFieldU, SDPFIELD_U)
VORLIX_SDP_PLAIN_FIELD(SDPFieldZ, SDPFIELD_Z)

#undef VORLIX_SDP_PLAIN_FIELD

// s=: a new one says "-".
class SDPFieldS : public SDPField {
public:
    explicit SDPFieldS(int mediaIndex = 0);
    ~SDPFieldS() override;
    SDPField* clone() const override;
};

// v=: a new one says "0".
class SDPFieldV : public SDPField {
public:
    explicit SDPFieldV(int mediaIndex = 0);
    ~SDPFieldV() override;
    SDPField* clone() const override;
};
