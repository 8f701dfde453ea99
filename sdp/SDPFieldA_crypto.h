#pragma once

#include <cstdint>

#include "base/containers/UniStrArray.h"
#include "sdp/SDPFieldA.h"

// Session-parameter flags of a crypto line.
enum SDPCryptoSessionFlags : int32_t {
    SDPCRYPTO_UNENCRYPTED_SRTP = 1,
    SDPCRYPTO_UNENCRYPTED_SRTCP = 2,
    SDPCRYPTO_UNAUTHENTICATED_SRTP = 4,
    SDPCRYPTO_FEC_ORDER_SRTP_FEC = 0x10,
};

enum SDPCryptoFecOrder : int32_t {
    SDPCRYPTO_FEC_UNRECOGNISED = 0,
    SDPCRYPTO_FEC_NOT_GIVEN = 1,
    SDPCRYPTO_FEC_FEC_SRTP = 2,
    SDPCRYPTO_FEC_SRTP_FEC = 3,
};

// a=crypto:<tag> <suite> <key parameter> [<session parameters>] (RFC 4568).
// The line is checked when parsed: numeric tag, known suite, and for an
// "inline" key a key of 1 to kMaxKeyLength bytes with a well-formed
// lifetime and MKI. A line that fails stays in the description; the
// medium decides whether it can use it, and it is written back as it came
// until a setter changes it. Key material is never logged.
class SDPFieldA_crypto : public SDPFieldA {
public:
    static constexpr int kMaxKeyLength = 128;
    static constexpr int kMaxTag = 999999999;  // RFC 4568: 1*9DIGIT
    static constexpr int kMaxMkiLength = 128;

    explicit SDPFieldA_crypto(int mediaIndex = 0);
    ~SDPFieldA_crypto() override;

    UniStr getValueText() const override;
    SDPField* clone() const override;
    // True when the line is usable.
    bool parse(const UniStrAbstract& text) override;
    void copyTo(SDPField* other) const override;
    bool acceptsAcap() const override;

    bool isParsed() const;
    // -1 when not set.
    int getTag() const;
    void setTag(int tag);
    UniStr getSuite() const;
    // The name of one crypto-suite bit; false (nothing changed) for a
    // value that names no suite.
    bool setSuite(int suiteBit);
    // The suite bit of the suite name, 0 when unknown.
    int getSuiteBit() const;

    // Appends "<method>:<info>"; the index it got.
    int addKeyParam(const UniStrAbstract& method, const UniStrAbstract& info);
    int addKeyParam(const char* method, const char* info);
    int getKeyParamCount() const;
    // Splits key parameter index at its first ":"; false when there is no
    // such parameter or no ":".
    bool getKeyParam(int index, UniStr& method, UniStr& info) const;
    int getSessionParamCount() const;
    UniStr getSessionParam(int index) const;

    // Key bytes in Base64; then "|" and the lifetime ("2^" and an exponent
    // with lifetimeAsPower) when lifetime >= 0; then "|<mki>:<length>"
    // when mki >= 0.
    static UniStr buildInlineKeyInfo(const uint8_t* key, int keyLength, int64_t lifetime,
                                     bool lifetimeAsPower, int mki, int mkiLength);
    // keyLength: the buffer size on entry, the key length on return. The
    // optional outputs are -1 when the part is absent. "2^63" reads as
    // INT64_MAX, the largest lifetime an int64 holds.
    static bool parseInlineKeyInfo(const UniStrAbstract& info, uint8_t* keyBuffer, int* keyLength,
                                   int64_t* lifetime = nullptr, int* mki = nullptr,
                                   int* mkiLength = nullptr);

    // OR of SDPCryptoSessionFlags of the session parameters present.
    int getSessionFlags() const;
    // Makes the session parameters say exactly flags.
    void setSessionFlags(int flags);
    // One of SDPCryptoFecOrder.
    int getFecOrder() const;
    // True for orders 1 to 3.
    bool setFecOrder(int order);

private:
    int32_t m_tag = -1;
    UniStr m_suite;
    UniStrArray m_keyParams;
    UniStrArray m_sessionParams;
    bool m_parsed = false;
    // Text of a line that failed its checks; written in place of the fields.
    UniStr m_rawText;
    bool m_writeRaw = false;
};
