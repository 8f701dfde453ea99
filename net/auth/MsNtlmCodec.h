#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class Rc4State;
class UniLogger;

using NtlmBytes = std::vector<uint8_t>;

// NTLM response codecs, one per protocol version: 0 = NTLMv1, 1 = NTLMv1
// with extended session security, 2 = NTLMv2. Texts (password, user,
// domain, workstation) are UTF-8 and go on the wire as UTF-16LE. A codec
// lives for one operation.
//
// Nothing secret is logged: passwords, hashes, keys and responses show up
// as their lengths only.
class MsNtlmCodec {
public:
    static constexpr int VERSION_1 = 0;
    static constexpr int VERSION_1_EXTENDED = 1;
    static constexpr int VERSION_2 = 2;

    static constexpr size_t CHALLENGE_SIZE = 8;
    static constexpr size_t KEY_SIZE = 16;
    static constexpr size_t SIGNATURE_SIZE = 16;
    static constexpr size_t HEADER_SIZE = 72;

    // Null for an unknown version.
    static std::unique_ptr<MsNtlmCodec> create(int version);

    MsNtlmCodec();
    virtual ~MsNtlmCodec();
    MsNtlmCodec(const MsNtlmCodec&) = delete;
    MsNtlmCodec& operator=(const MsNtlmCodec&) = delete;

    virtual int getVersion() const { return VERSION_1; }
    // Byte index (0..3) of the negotiate flags, little-endian.
    virtual uint8_t getFlagsByte(int index) const;
    uint32_t getFlags() const;

    // 16-byte message signature with a fresh RC4 stream.
    virtual void makeSignature(const uint8_t key[KEY_SIZE], uint32_t randomPad, uint32_t sequenceNumber,
                               const void* message, size_t length, uint8_t out[SIGNATURE_SIZE]) const;

    // The challenge carried a server time stamp.
    virtual void onServerTimestamp() {}

    virtual NtlmBytes getLmResponse(std::string_view password, std::string_view user, std::string_view domain,
                                    const uint8_t serverChallenge[CHALLENGE_SIZE],
                                    const uint8_t clientChallenge[CHALLENGE_SIZE]);
    // Returns the NT response and appends the key-exchange key to keyOut.
    // timestamp is a Windows file time (100 ns since 1601-01-01).
    virtual NtlmBytes getNtResponse(std::string_view password, std::string_view user, std::string_view domain,
                                    const uint8_t serverChallenge[CHALLENGE_SIZE],
                                    const uint8_t clientChallenge[CHALLENGE_SIZE], const NtlmBytes& targetInfo,
                                    uint64_t timestamp, NtlmBytes& keyOut);

    // The authenticate message (type 3); empty when it would not fit the
    // 16-bit lengths and offsets.
    NtlmBytes getAuthReq(const uint8_t exportedSessionKey[KEY_SIZE], std::string_view domain,
                         std::string_view workstation, std::string_view user, std::string_view password,
                         const uint8_t serverChallenge[CHALLENGE_SIZE],
                         const uint8_t clientChallenge[CHALLENGE_SIZE], uint64_t timestamp,
                         const NtlmBytes& targetInfo);

    // Primitives, public for the protocol's published examples.
    static void makeDesKey(const uint8_t in[7], uint8_t out[8]);
    // DESL: the three 7-byte thirds of a 21-byte hash each encrypt the challenge.
    static void getTailOfResponse(const uint8_t hash[21], const uint8_t challenge[8], uint8_t out[24]);
    static void lmHash(std::string_view password, uint8_t out[16]);  // LMOWFv1
    static void ntHash(std::string_view password, uint8_t out[16]);  // NTOWFv1
    // Version 1 signature through a caller's RC4 handle.
    static void signWithHandle(Rc4State& handle, uint32_t randomPad, uint32_t sequenceNumber,
                               const void* message, size_t length, uint8_t out[SIGNATURE_SIZE]);

protected:
    UniLogger* m_logger;
};

class MsNtlmCodecNtlmV1WithExtendedSecurity : public MsNtlmCodec {
public:
    int getVersion() const override { return VERSION_1_EXTENDED; }
    uint8_t getFlagsByte(int index) const override;
    void makeSignature(const uint8_t key[KEY_SIZE], uint32_t randomPad, uint32_t sequenceNumber,
                       const void* message, size_t length, uint8_t out[SIGNATURE_SIZE]) const override;
    NtlmBytes getLmResponse(std::string_view password, std::string_view user, std::string_view domain,
                            const uint8_t serverChallenge[CHALLENGE_SIZE],
                            const uint8_t clientChallenge[CHALLENGE_SIZE]) override;
    NtlmBytes getNtResponse(std::string_view password, std::string_view user, std::string_view domain,
                            const uint8_t serverChallenge[CHALLENGE_SIZE],
                            const uint8_t clientChallenge[CHALLENGE_SIZE], const NtlmBytes& targetInfo,
                            uint64_t timestamp, NtlmBytes& keyOut) override;

    // Client-to-server keys derived from the exported session key.
    static void signingKey(const uint8_t key[KEY_SIZE], uint8_t out[16]);
    static void sealingKey(const uint8_t key[KEY_SIZE], uint8_t out[16]);
    // Signature through a caller's RC4 handle (keyed with a sealing key).
    static void signWithHandle(Rc4State& handle, const uint8_t signingKey[16], uint32_t sequenceNumber,
                               const void* message, size_t length, uint8_t out[SIGNATURE_SIZE]);
};

class MsNtlmV2Codec : public MsNtlmCodecNtlmV1WithExtendedSecurity {
public:
    int getVersion() const override { return VERSION_2; }
    void onServerTimestamp() override { m_serverTimestamp = true; }
    NtlmBytes getLmResponse(std::string_view password, std::string_view user, std::string_view domain,
                            const uint8_t serverChallenge[CHALLENGE_SIZE],
                            const uint8_t clientChallenge[CHALLENGE_SIZE]) override;
    NtlmBytes getNtResponse(std::string_view password, std::string_view user, std::string_view domain,
                            const uint8_t serverChallenge[CHALLENGE_SIZE],
                            const uint8_t clientChallenge[CHALLENGE_SIZE], const NtlmBytes& targetInfo,
                            uint64_t timestamp, NtlmBytes& keyOut) override;

    NtlmBytes getLmV2Response(std::string_view password, std::string_view user, std::string_view domain,
                              const uint8_t serverChallenge[CHALLENGE_SIZE],
                              const uint8_t clientChallenge[CHALLENGE_SIZE]);
    NtlmBytes getZeroLmResponse();

    // NTOWFv2: HMAC-MD5 under the NT hash of the upper-cased user and the
    // domain as given.
    static void ntowfV2(std::string_view password, std::string_view user, std::string_view domain,
                        uint8_t out[16]);

private:
    bool m_serverTimestamp = false;
};
