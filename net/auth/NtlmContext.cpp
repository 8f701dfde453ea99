/*
 * Builds the client's NTLM authenticate message from a server challenge and signs text under a
 * session key drawn at construction or, failing that, at the first buildRequest. buildRequest
 * hands the stored credentials, key and version to the static getNtlmAuthenticationRequestBase64.
 * That function decodes the challenge, picks the version, walks the target information for a
 * server time stamp and lets the MsNtlmCodec of that version assemble the reply. On success the
 * token, version and state are stored. GetSignature then feeds the same key, the random pad and a
 * sequence number to a codec of the stored version, and the destructor zeroes the key and password
 * with NtlmCrypto::wipe.
 */
#include "net/auth/NtlmContext.h"

#include <cstring>

#include "base/strings/Base64.h"
#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "base/time/UniTime.h"
#include "net/auth/MsNtlmCodec.h"
#include "net/auth/NtlmCrypto.h"

namespace {

// 100 ns intervals from 1601-01-01 to 1970-01-01.
constexpr uint64_t kFileTimeEpochOffset = 116444736000000000ULL;

// The challenge message's server challenge: 8 bytes at offset 24.
constexpr size_t kServerChallengeEnd = 32;

// Reads a 16-bit little-endian value; the caller must make sure two bytes are readable, as the
// size checks in getNtlmAuthenticationRequestBase64 do.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Reads a 32-bit little-endian value, byte 0 lowest: bytes 38 01 00 00 give 0x138 = 312.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Builds the value from the highest byte down, so p[0] ends lowest: bytes 01 00 00 00 00 00 00 00
// give 1.
uint64_t le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Logger for the static request builder, which has no instance logger; the function-local static
// is created once, on first use.
UniLogger* requestLogger() {
    static UniLogger* logger = UniLogger::getLogger("libbrantenet.Ntlm");
    return logger;
}

// Zeroes the string's characters in place; an empty string is skipped since there is nothing to
// wipe.
void wipeStr(UniStr& s) {
    if (s.length() > 0) NtlmCrypto::wipe(s.data(), static_cast<size_t>(s.length()));
}

}  // namespace

// The session key and random pad drawn here are reused by every signature and every authenticate
// message of this context.
NtlmContext::NtlmContext(const UniStr& domain, const UniStr& workstation, const UniStr& user,
                         const UniStr& password)
    : m_domain(domain),
      m_workstation(workstation),
      m_user(user),
      m_password(password),
      m_logger(UniLogger::getLogger("raderudiravuv.Ntlm")) {
    // When the generator fails, m_keyDrawn stays false: buildRequest tries again and GetSignature
    // returns empty until a key exists.
    m_keyDrawn = UniRand::secureBytes(m_exportedSessionKey, sizeof(m_exportedSessionKey));
    m_randomPad = UniRand::secure32();
}

// Only the key and password are zeroed; the token and the names are left as they are.
NtlmContext::~NtlmContext() {
    NtlmCrypto::wipe(m_exportedSessionKey, sizeof(m_exportedSessionKey));
    wipeStr(m_password);
}

// The next successful buildRequest replaces m_version with the version it chooses, so this setting
// counts for signatures made before that.
void NtlmContext::setPrincipal(const UniStr& principal) {
    m_version = MsNtlmCodec::VERSION_2;
    m_domain = "";
    m_user = principal;
}

// Empties the token only; state, version and sequence number keep their values.
void NtlmContext::clearToken() { m_token = ""; }

// Returns false without touching token, version or state when no key can be drawn or no message
// results; null as the client challenge asks for fresh random bytes.
bool NtlmContext::buildRequest(const UniStr& challenge) {
    // Never send a key the system's generator did not give.
    if (!m_keyDrawn) m_keyDrawn = UniRand::secureBytes(m_exportedSessionKey, sizeof(m_exportedSessionKey));
    if (!m_keyDrawn) {
        m_logger->error("buildRequest: no random bytes for the session key");
        return false;
    }
    // A local copy receives the chosen version, so a failed build leaves m_version as it was.
    int version = m_version;
    UniStr token = getNtlmAuthenticationRequestBase64(version, m_exportedSessionKey, m_domain, m_workstation,
                                                      m_user, m_password, challenge, nullptr, m_allowVersion1);
    if (token.isEmpty()) return false;
    m_version = version;
    m_token = token;
    // Sets state 1 on every success, whatever setState stored before.
    m_state = 1;
    return true;
}

// The number advances only when a signature came out, so a failed call does not use it up:
// starting from 1, two successful calls sign with 1 and 2 and leave 3.
UniStr NtlmContext::GetSignature(const UniStr& text) {
    UniStr result = GetSignature(text, m_sequenceNumber);
    if (!result.isEmpty()) ++m_sequenceNumber;
    return result;
}

// A fresh codec is made per call from m_version; the result is empty when create gives none for
// that version or no session key was drawn.
UniStr NtlmContext::GetSignature(const UniStr& text, uint32_t sequenceNumber) {
    std::unique_ptr<MsNtlmCodec> codec = MsNtlmCodec::create(m_version);
    if (!codec || !m_keyDrawn) return UniStr();
    uint8_t signature[MsNtlmCodec::SIGNATURE_SIZE];
    codec->makeSignature(m_exportedSessionKey, m_randomPad, sequenceNumber, text.data(),
                         static_cast<size_t>(text.length()), signature);

    // Each signature byte becomes two digits, high nibble first: byte 0xA7 gives "a7".
    static const char digits[] = "0123456789abcdef";
    char hex[2 * MsNtlmCodec::SIGNATURE_SIZE + 1];
    for (size_t i = 0; i < MsNtlmCodec::SIGNATURE_SIZE; ++i) {
        hex[2 * i] = digits[signature[i] >> 4];
        hex[2 * i + 1] = digits[signature[i] & 15];
    }
    // The buffer holds two digits per byte plus one; that last slot ends the string.
    hex[sizeof(hex) - 1] = 0;
    UniStr result(hex);
    // The signature answers for the user: it stays out of the log.
    m_logger->debug("GetSignature: %d bytes signed with number %u\n", text.length(), sequenceNumber);
    return result;
}

// Scales microseconds to 100 ns units and adds the 1601-to-1970 offset: one second after 1970
// gives 10,000,000 plus 116444736000000000.
uint64_t NtlmContext::fileTimeNow() { return UniTime::currentTimeMicros() * 10 + kFileTimeEpochOffset; }

// Reads the server challenge and the target-information block from the decoded type-2 message,
// picks the version, takes the server's time stamp when present and hands everything to the codec.
// Any failure yields an empty string; version is written only once the challenge has passed its
// checks.
UniStr NtlmContext::getNtlmAuthenticationRequestBase64(int& version, const uint8_t exportedSessionKey[16],
                                                       const UniStr& domain, const UniStr& workstation,
                                                       const UniStr& user, const UniStr& password,
                                                       const UniStr& challenge, const uint8_t* clientChallenge,
                                                       bool allowVersion1) {
    UniLogger* logger = requestLogger();
    uint8_t client[8];
    // A caller-supplied client challenge must be 8 bytes; otherwise fresh random ones are drawn,
    // and the call fails without them.
    if (clientChallenge) {
        std::memcpy(client, clientChallenge, 8);
    } else if (!UniRand::secureBytes(client, sizeof(client))) {
        logger->error("getNtlmAuthenticationRequestBase64(): no random bytes for the client challenge");
        return UniStr();
    }

    DecoderBase64 decoder;
    UniStr decoded = decoder.decode(challenge);
    const auto* msg = reinterpret_cast<const uint8_t*>(decoded.data());
    const size_t size = static_cast<size_t>(decoded.length());
    // The server challenge ends at byte 32: a shorter message has none.
    if (size < kServerChallengeEnd || msg[8] != 2) {
        logger->info("getNtlmAuthenticationRequestBase64(): not a challenge message (%d bytes)",
                     static_cast<int>(size));
        return UniStr();
    }
    // Bytes 24 to 31 of the decoded message; the size check above keeps them in range.
    const uint8_t* serverChallenge = msg + 24;

    // Target information, when it lies inside the message.
    uint16_t tiLength = size >= 48 ? le16(msg + 40) : 0;
    uint32_t tiOffset = size >= 48 ? le32(msg + 44) : 0;
    // Length at 40 and offset at 44 are read only from a message of at least 48 bytes. The block
    // counts as present only when it lies wholly inside the message, and comparing the length with
    // size - tiOffset avoids overflowing the sum: with size 200 and offset 56, a length of 144
    // fits and 145 does not.
    bool tiPresent = tiLength != 0 && tiOffset != 0 && tiOffset <= size && tiLength <= size - tiOffset;

    // NTLMv2 unless version 1 is explicitly allowed and the server sent no
    // target information.
    version = (allowVersion1 && tiLength == 0) ? MsNtlmCodec::VERSION_1 : MsNtlmCodec::VERSION_2;
    logger->debug("getNtlmAuthenticationRequestBase64(): using NTLM version %d(0-v1, 1-v1e, 2-v2)", version);
    // The choice tests the declared length alone, so a nonzero length whose block lies outside the
    // message still leads to version 2, with empty target information passed to the codec.
    std::unique_ptr<MsNtlmCodec> codec = MsNtlmCodec::create(version);

    // The local clock is the default; a server time stamp found below replaces it.
    uint64_t timestamp = fileTimeNow();
    NtlmBytes targetInfo;
    if (tiPresent) {
        const uint8_t* ti = msg + tiOffset;
        size_t pos = 0;
        // Walks pairs of 2-byte id, 2-byte length and value, stopping at id 0, at a pair that
        // would run past the block, or at id 7. Example: an id 2 pair with 8 value bytes moves pos
        // from 0 to 12; an id 7 pair there with length 8 yields bytes 16 to 23 as the time stamp.
        while (pos + 4 <= tiLength) {
            uint16_t id = le16(ti + pos);
            uint16_t length = le16(ti + pos + 2);
            if (id == 0) break;  // end of the list
            // The loop keeps pos at most tiLength - 4 and length is at most 65535, so the sum
            // cannot wrap in size_t.
            if (pos + 4 + length > tiLength) break;
            if (id == 7) {
                // An id 7 pair of any other length is ignored but still ends the walk, keeping the
                // local time.
                if (length == 8) {
                    timestamp = le64(ti + pos + 4);
                    codec->onServerTimestamp();
                }
                break;
            }
            pos += 4 + length;
        }
        // The whole block is copied for the codec, wherever the walk stopped.
        targetInfo.assign(ti, ti + tiLength);
    }

    NtlmBytes message = codec->getAuthReq(exportedSessionKey, domain.view(), workstation.view(), user.view(),
                                          password.view(), serverChallenge, client, timestamp, targetInfo);
    // The client challenge is zeroed before the empty check, so the failing path wipes it too.
    NtlmCrypto::wipe(client, sizeof(client));
    if (message.empty()) return UniStr();
    EncoderBase64 encoder;
    return encoder.encode(message.data(), static_cast<int>(message.size()));
}
