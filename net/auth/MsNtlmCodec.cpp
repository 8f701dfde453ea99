/*
 * Builds NTLM client responses, session keys, message signatures and the type 3 authenticate
 * message for three protocol variants picked by create. The base class runs version 1: DES over
 * the LM or NT hash with the server challenge. The extended-security subclass swaps in MD5 and
 * HMAC-MD5 over both challenges, for the responses and for signing. The version 2 subclass
 * inherits that signing and builds its responses from NTOWFv2 and a blob holding a timestamp and
 * the target info. getAuthReq is shared: it calls the virtual getLmResponse, then getNtResponse,
 * takes the key-exchange key the latter appends, and lays out header and payload.
 */
#include "net/auth/MsNtlmCodec.h"

#include <cstring>
#include <string>

#include "base/logging/UniLogger.h"
#include "net/auth/MD5.h"
#include "net/auth/NtlmCrypto.h"
#include "net/sockets/Crc32.h"
#include "net/auth/Rc4.h"

namespace {

const char kLmMagic[] = "KGS!@#$%";  // 8 bytes, no terminator
const char kSignMagic[] = "session key to client-to-server signing key magic constant";  // 59 with NUL
const char kSealMagic[] = "session key to client-to-server sealing key magic constant";  // 59 with NUL

void putLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Appends the value low byte first, as the version 2 blob needs for the timestamp.
void appendLe64(NtlmBytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Lower-case hex, each byte followed by a comma. {0xAB, 0x01} gives "ab,01,".
std::string hexList(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
        s.push_back(',');
    }
    return s;
}

// HMAC-MD5 under a 16-byte key over two concatenated parts.
void hmac2(const uint8_t key[16], const void* a, size_t aLength, const void* b, size_t bLength,
           uint8_t out[16]) {
    HMAC_MD5 h;
    h.init(key, 16);
    h.update(a, aLength);
    h.update(b, bLength);
    h.final(out);
}

}  // namespace

// ---------------------------------------------------------------- version 1

std::unique_ptr<MsNtlmCodec> MsNtlmCodec::create(int version) {
    // The version numbers match the VERSION_ constants. Any other value gives a null pointer,
    // which callers must check.
    switch (version) {
        case VERSION_1: return std::make_unique<MsNtlmCodec>();
        case VERSION_1_EXTENDED: return std::make_unique<MsNtlmCodecNtlmV1WithExtendedSecurity>();
        case VERSION_2: return std::make_unique<MsNtlmV2Codec>();
        default: return nullptr;
    }
}

MsNtlmCodec::MsNtlmCodec() : m_logger(UniLogger::getLogger("libbrantenet.Ntlm")) {}

MsNtlmCodec::~MsNtlmCodec() = default;

uint8_t MsNtlmCodec::getFlagsByte(int index) const {
    // UNICODE, REQUEST_TARGET, SIGN, DATAGRAM, NTLM, ALWAYS_SIGN, 128, KEY_EXCH
    static const uint8_t flags[4] = {0x55, 0x82, 0x00, 0x60};
    return (index >= 0 && index < 4) ? flags[index] : 0;
}

// Assembles bytes 3 down to 0, so byte 0 ends up lowest. Version 1 bytes 55 82 00 60 give
// 0x60008255.
uint32_t MsNtlmCodec::getFlags() const {
    uint32_t f = 0;
    for (int i = 3; i >= 0; --i) f = (f << 8) | getFlagsByte(i);
    return f;
}

// Spreads 56 key bits over 8 bytes, seven bits in the top of each byte. Bit 0 of each byte is then
// set so the byte has an odd number of ones. 0x00 becomes 0x01, while 0xFE already has seven ones
// and stays 0xFE.
void MsNtlmCodec::makeDesKey(const uint8_t in[7], uint8_t out[8]) {
    out[0] = in[0];
    out[1] = static_cast<uint8_t>((in[0] << 7) | (in[1] >> 1));
    out[2] = static_cast<uint8_t>((in[1] << 6) | (in[2] >> 2));
    out[3] = static_cast<uint8_t>((in[2] << 5) | (in[3] >> 3));
    out[4] = static_cast<uint8_t>((in[3] << 4) | (in[4] >> 4));
    out[5] = static_cast<uint8_t>((in[4] << 3) | (in[5] >> 5));
    out[6] = static_cast<uint8_t>((in[5] << 2) | (in[6] >> 6));
    out[7] = static_cast<uint8_t>(in[6] << 1);
    for (int i = 0; i < 8; ++i) {
        uint8_t b = out[i] & 0xFE;
        int ones = __builtin_popcount(b);
        out[i] = static_cast<uint8_t>(b | ((ones & 1) ? 0 : 1));  // odd parity
    }
}

// hash must hold 21 bytes. Callers zero-initialise the 5 bytes past the 16-byte hash so that the
// third DES key is defined.
void MsNtlmCodec::getTailOfResponse(const uint8_t hash[21], const uint8_t challenge[8], uint8_t out[24]) {
    uint8_t key[8];
    for (int i = 0; i < 3; ++i) {
        makeDesKey(hash + 7 * i, key);
        NtlmCrypto::desEncryptBlock(key, challenge, out + 8 * i);
    }
    NtlmCrypto::wipe(key, sizeof(key));
}

// Only ASCII a-z is upper-cased, and other bytes pass unchanged. Input longer than 14 bytes is cut
// to 14, and shorter input is zero-padded. Each 7-byte half keys a DES encryption of the 8-byte
// magic.
void MsNtlmCodec::lmHash(std::string_view password, uint8_t out[16]) {
    uint8_t padded[14] = {};
    size_t n = password.size() < 14 ? password.size() : 14;
    for (size_t i = 0; i < n; ++i) {
        char c = password[i];
        padded[i] = static_cast<uint8_t>((c >= 'a' && c <= 'z') ? c - 0x20 : c);
    }
    uint8_t key[8];
    for (int half = 0; half < 2; ++half) {
        makeDesKey(padded + 7 * half, key);
        NtlmCrypto::desEncryptBlock(key, reinterpret_cast<const uint8_t*>(kLmMagic), out + 8 * half);
    }
    NtlmCrypto::wipe(padded, sizeof(padded));
    NtlmCrypto::wipe(key, sizeof(key));
}

void MsNtlmCodec::ntHash(std::string_view password, uint8_t out[16]) {
    // Operates on the UTF-16LE bytes of the password. The temporary copy is wiped once hashed.
    NtlmBytes unicode = NtlmCrypto::toUtf16le(password);
    NtlmCrypto::md4(unicode.data(), unicode.size(), out);
    NtlmCrypto::wipe(unicode);
}

NtlmBytes MsNtlmCodec::getLmResponse(std::string_view password, std::string_view, std::string_view,
                                     const uint8_t serverChallenge[CHALLENGE_SIZE],
                                     const uint8_t[CHALLENGE_SIZE]) {
    // Zero-initialised to 21 bytes because getTailOfResponse reads past the 16-byte LM hash. The
    // user, domain and client challenge are ignored in version 1.
    uint8_t hash[21] = {};
    lmHash(password, hash);
    NtlmBytes response(24);
    getTailOfResponse(hash, serverChallenge, response.data());
    NtlmCrypto::wipe(hash, sizeof(hash));
    return response;
}

NtlmBytes MsNtlmCodec::getNtResponse(std::string_view password, std::string_view, std::string_view,
                                     const uint8_t serverChallenge[CHALLENGE_SIZE],
                                     const uint8_t[CHALLENGE_SIZE], const NtlmBytes&, uint64_t,
                                     NtlmBytes& keyOut) {
    if (m_logger->isDebugEnabled())
        m_logger->debug("getNtResponse(): Input challenge = %s", hexList(serverChallenge, 8).c_str());
    uint8_t hash[21] = {};
    // The NT hash takes the first 16 bytes, and the zeroed tail fills the 21 bytes the DES step
    // needs.
    ntHash(password, hash);
    NtlmBytes response(24);
    getTailOfResponse(hash, serverChallenge, response.data());
    // Key-exchange key without LM_KEY: the session base key, MD4 of the NT hash.
    uint8_t sessionBaseKey[16];
    // Only the 16 hash bytes are hashed again. The result is appended to keyOut, so a caller must
    // pass an empty vector to get just this key.
    NtlmCrypto::md4(hash, 16, sessionBaseKey);
    keyOut.insert(keyOut.end(), sessionBaseKey, sessionBaseKey + 16);
    NtlmCrypto::wipe(hash, sizeof(hash));
    NtlmCrypto::wipe(sessionBaseKey, sizeof(sessionBaseKey));
    return response;
}

void MsNtlmCodec::signWithHandle(Rc4State& handle, uint32_t randomPad, uint32_t sequenceNumber,
                                 const void* message, size_t length, uint8_t out[SIGNATURE_SIZE]) {
    // The plaintext is the random pad, the CRC of the message and the sequence number, each 4
    // bytes little-endian. All 12 bytes go through the RC4 stream, so a shared handle advances by
    // 12 bytes per signature.
    uint8_t plain[12];
    putLe32(plain, randomPad);
    putLe32(plain + 4, Crc32::compute(message, length));
    putLe32(plain + 8, sequenceNumber);
    uint8_t encrypted[12];
    handle.crypt(plain, encrypted, sizeof(plain));
    // The output is version 1, then the random pad in clear, then the encrypted CRC and sequence
    // number. The encrypted pad bytes are dropped.
    putLe32(out, 1);
    putLe32(out + 4, randomPad);
    std::memcpy(out + 8, encrypted + 4, 8);
}

void MsNtlmCodec::makeSignature(const uint8_t key[KEY_SIZE], uint32_t randomPad, uint32_t sequenceNumber,
                                const void* message, size_t length, uint8_t out[SIGNATURE_SIZE]) const {
    // A fresh RC4 state per call, so every signature starts at the beginning of the key stream.
    Rc4State handle;
    handle.setKey(key, KEY_SIZE);
    signWithHandle(handle, randomPad, sequenceNumber, message, length, out);
}

NtlmBytes MsNtlmCodec::getAuthReq(const uint8_t exportedSessionKey[KEY_SIZE], std::string_view domain,
                                  std::string_view workstation, std::string_view user,
                                  std::string_view password, const uint8_t serverChallenge[CHALLENGE_SIZE],
                                  const uint8_t clientChallenge[CHALLENGE_SIZE], uint64_t timestamp,
                                  const NtlmBytes& targetInfo) {
    if (m_logger->isDebugEnabled()) {
        std::string d(domain), w(workstation), u(user);
        m_logger->debug("getAuthReq(): Domain = %s, host = %s, user = %s, password length = %d", d.c_str(),
                        w.c_str(), u.c_str(), static_cast<int>(password.size()));
    }

    // The LM response is computed before the NT response. keyExchangeKey receives only what
    // getNtResponse appends.
    NtlmBytes lm = getLmResponse(password, user, domain, serverChallenge, clientChallenge);
    m_logger->info("getAuthReq(): lmResp size: %d", static_cast<int>(lm.size()));
    NtlmBytes keyExchangeKey;
    NtlmBytes nt = getNtResponse(password, user, domain, serverChallenge, clientChallenge, targetInfo, timestamp,
                                 keyExchangeKey);
    m_logger->info("getAuthReq(): ntResp size: %d", static_cast<int>(nt.size()));

    uint8_t encryptedKey[KEY_SIZE];
    // encryptedKey is filled by Rc4State::apply from the key-exchange key and the exported session
    // key. It travels as the session key field.
    Rc4State::apply(keyExchangeKey.data(), keyExchangeKey.size(), exportedSessionKey, encryptedKey, KEY_SIZE);
    NtlmCrypto::wipe(keyExchangeKey);

    // Names go out upper-cased; the responses used them as given.
    NtlmBytes domainW = NtlmCrypto::toUtf16leUpper(domain);
    NtlmBytes userW = NtlmCrypto::toUtf16leUpper(user);
    NtlmBytes workstationW = NtlmCrypto::toUtf16leUpper(workstation);

    NtlmBytes message;
    // Every field has a 16-bit length and offset. The whole message, header included, must
    // therefore stay within 0xFFFF bytes, or an empty message is returned.
    size_t total = HEADER_SIZE + domainW.size() + userW.size() + workstationW.size() + lm.size() + nt.size() +
                   KEY_SIZE;
    if (domainW.size() > 0xFFFF || userW.size() > 0xFFFF || workstationW.size() > 0xFFFF ||
        nt.size() > 0xFFFF || total > 0xFFFF) {
        m_logger->warn("getAuthReq(): message of %d bytes does not fit", static_cast<int>(total));
        NtlmCrypto::wipe(lm);
        NtlmCrypto::wipe(nt);
        return message;
    }
    message.assign(HEADER_SIZE, 0);
    uint8_t* h = message.data();
    // Copies 8 bytes, so the terminating NUL is part of the signature field.
    std::memcpy(h, "NTLMSSP", 8);
    putLe32(h + 8, 3);
    uint32_t offset = HEADER_SIZE;
    // Each descriptor writes length, the same length again, and the current offset, then advances
    // the offset. Example: domain "AB" (4 bytes) sits at 72, user "C" (2 bytes) at 76, an empty
    // workstation at 78, LM (24) at 78, NT (24) at 102 and the key at 126, giving 142 bytes.
    auto descriptor = [&](size_t at, size_t length) {
        putLe16(h + at, static_cast<uint32_t>(length));
        putLe16(h + at + 2, static_cast<uint32_t>(length));
        putLe32(h + at + 4, offset);
        offset += static_cast<uint32_t>(length);
    };
    // Payload order: domain, user, workstation, LM, NT, session key.
    descriptor(28, domainW.size());
    // These calls must follow the same order as the inserts below. Otherwise the offsets would
    // point at the wrong payload.
    descriptor(36, userW.size());
    descriptor(44, workstationW.size());
    descriptor(12, lm.size());
    descriptor(20, nt.size());
    descriptor(52, KEY_SIZE);
    // Flags are written through the virtual getFlagsByte, so each subclass puts its own flags into
    // the shared message.
    for (int i = 0; i < 4; ++i) h[60 + i] = getFlagsByte(i);
    static const uint8_t version[8] = {5, 1, 0x28, 0x0A, 0, 0, 0, 15};
    std::memcpy(h + 64, version, 8);

    message.reserve(total);
    message.insert(message.end(), domainW.begin(), domainW.end());
    message.insert(message.end(), userW.begin(), userW.end());
    message.insert(message.end(), workstationW.begin(), workstationW.end());
    message.insert(message.end(), lm.begin(), lm.end());
    message.insert(message.end(), nt.begin(), nt.end());
    message.insert(message.end(), encryptedKey, encryptedKey + KEY_SIZE);
    NtlmCrypto::wipe(lm);
    NtlmCrypto::wipe(nt);
    return message;
}

// ------------------------------------------- version 1, extended security

uint8_t MsNtlmCodecNtlmV1WithExtendedSecurity::getFlagsByte(int index) const {
    // version 1 flags plus EXTENDED_SESSIONSECURITY, IDENTIFY, TARGET_INFO, VERSION
    static const uint8_t flags[4] = {0x55, 0x82, 0x98, 0x62};
    return (index >= 0 && index < 4) ? flags[index] : 0;
}

NtlmBytes MsNtlmCodecNtlmV1WithExtendedSecurity::getLmResponse(std::string_view, std::string_view,
                                                               std::string_view, const uint8_t[CHALLENGE_SIZE],
                                                               const uint8_t clientChallenge[CHALLENGE_SIZE]) {
    // Eight bytes of client challenge followed by 16 zero bytes. The password is not used.
    NtlmBytes response(24, 0);
    std::memcpy(response.data(), clientChallenge, CHALLENGE_SIZE);
    return response;
}

NtlmBytes MsNtlmCodecNtlmV1WithExtendedSecurity::getNtResponse(std::string_view password, std::string_view,
                                                               std::string_view,
                                                               const uint8_t serverChallenge[CHALLENGE_SIZE],
                                                               const uint8_t clientChallenge[CHALLENGE_SIZE],
                                                               const NtlmBytes&, uint64_t, NtlmBytes& keyOut) {
    uint8_t challenges[16];
    std::memcpy(challenges, serverChallenge, 8);
    std::memcpy(challenges + 8, clientChallenge, 8);
    uint8_t digest[16];
    // getTailOfResponse reads only the first 8 bytes of this digest as the challenge.
    MD5::digest(challenges, sizeof(challenges), digest);

    uint8_t hash[21] = {};
    ntHash(password, hash);
    NtlmBytes response(24);
    getTailOfResponse(hash, digest, response.data());

    uint8_t sessionBaseKey[16];
    NtlmCrypto::md4(hash, 16, sessionBaseKey);
    uint8_t keyExchangeKey[16];
    // The key-exchange key is HMAC-MD5 of both challenges under the session base key, not the base
    // key itself.
    HMAC_MD5::compute(sessionBaseKey, 16, challenges, sizeof(challenges), keyExchangeKey);
    keyOut.insert(keyOut.end(), keyExchangeKey, keyExchangeKey + 16);
    NtlmCrypto::wipe(hash, sizeof(hash));
    NtlmCrypto::wipe(sessionBaseKey, sizeof(sessionBaseKey));
    NtlmCrypto::wipe(keyExchangeKey, sizeof(keyExchangeKey));
    return response;
}

void MsNtlmCodecNtlmV1WithExtendedSecurity::signingKey(const uint8_t key[KEY_SIZE], uint8_t out[16]) {
    MD5 md5;
    md5.update(key, KEY_SIZE);
    // sizeof counts the terminating NUL, so that byte is hashed too, and the sealing key is built
    // the same way.
    md5.update(kSignMagic, sizeof(kSignMagic));
    md5.final(out);
}

void MsNtlmCodecNtlmV1WithExtendedSecurity::sealingKey(const uint8_t key[KEY_SIZE], uint8_t out[16]) {
    MD5 md5;
    md5.update(key, KEY_SIZE);
    md5.update(kSealMagic, sizeof(kSealMagic));
    md5.final(out);
}

void MsNtlmCodecNtlmV1WithExtendedSecurity::signWithHandle(Rc4State& handle, const uint8_t signingKey[16],
                                                           uint32_t sequenceNumber, const void* message,
                                                           size_t length, uint8_t out[SIGNATURE_SIZE]) {
    uint8_t seq[4];
    putLe32(seq, sequenceNumber);
    // The MAC covers the sequence number followed by the message, under the 16-byte signing key.
    uint8_t mac[16];
    HMAC_MD5 h;
    h.init(signingKey, 16);
    h.update(seq, 4);
    h.update(message, length);
    h.final(mac);
    // The output is version 1, then the first 8 MAC bytes encrypted with the caller's handle, then
    // the sequence number in clear.
    putLe32(out, 1);
    handle.crypt(mac, out + 4, 8);
    std::memcpy(out + 12, seq, 4);
    NtlmCrypto::wipe(mac, sizeof(mac));
}

void MsNtlmCodecNtlmV1WithExtendedSecurity::makeSignature(const uint8_t key[KEY_SIZE], uint32_t,
                                                          uint32_t sequenceNumber, const void* message,
                                                          size_t length, uint8_t out[SIGNATURE_SIZE]) const {
    // randomPad is ignored in this scheme. The sequence number takes its place in the signature.
    uint8_t signKey[16], sealKey[16];
    signingKey(key, signKey);
    sealingKey(key, sealKey);
    // Connectionless: every message has its own sealing key.
    uint8_t seq[4];
    putLe32(seq, sequenceNumber);
    uint8_t messageKey[16];
    MD5 md5;
    md5.update(sealKey, 16);
    md5.update(seq, 4);
    md5.final(messageKey);

    Rc4State handle;
    handle.setKey(messageKey, 16);
    signWithHandle(handle, signKey, sequenceNumber, message, length, out);
    NtlmCrypto::wipe(signKey, sizeof(signKey));
    NtlmCrypto::wipe(sealKey, sizeof(sealKey));
    NtlmCrypto::wipe(messageKey, sizeof(messageKey));
}

// ---------------------------------------------------------------- version 2

void MsNtlmV2Codec::ntowfV2(std::string_view password, std::string_view user, std::string_view domain,
                            uint8_t out[16]) {
    // ntHash writes 16 bytes, so no 21-byte buffer is needed here.
    uint8_t hash[16];
    ntHash(password, hash);
    NtlmBytes userW = NtlmCrypto::toUtf16leUpper(user);
    // The user is upper-cased but the domain is hashed as given, so domain case changes the key.
    NtlmBytes domainW = NtlmCrypto::toUtf16le(domain);
    hmac2(hash, userW.data(), userW.size(), domainW.data(), domainW.size(), out);
    NtlmCrypto::wipe(hash, sizeof(hash));
}

NtlmBytes MsNtlmV2Codec::getZeroLmResponse() { return NtlmBytes(24, 0); }

NtlmBytes MsNtlmV2Codec::getLmV2Response(std::string_view password, std::string_view user,
                                         std::string_view domain, const uint8_t serverChallenge[CHALLENGE_SIZE],
                                         const uint8_t clientChallenge[CHALLENGE_SIZE]) {
    uint8_t key[16];
    ntowfV2(password, user, domain, key);
    NtlmBytes response(24);
    // HMAC of the server and client challenges fills bytes 0 to 15. The client challenge fills 16
    // to 23, for 24 bytes in all.
    hmac2(key, serverChallenge, 8, clientChallenge, 8, response.data());
    std::memcpy(response.data() + 16, clientChallenge, 8);
    NtlmCrypto::wipe(key, sizeof(key));
    return response;
}

NtlmBytes MsNtlmV2Codec::getLmResponse(std::string_view password, std::string_view user, std::string_view domain,
                                       const uint8_t serverChallenge[CHALLENGE_SIZE],
                                       const uint8_t clientChallenge[CHALLENGE_SIZE]) {
    // A server that sends its time expects no LMv2 response.
    if (m_serverTimestamp) return getZeroLmResponse();
    return getLmV2Response(password, user, domain, serverChallenge, clientChallenge);
}

NtlmBytes MsNtlmV2Codec::getNtResponse(std::string_view password, std::string_view user, std::string_view domain,
                                       const uint8_t serverChallenge[CHALLENGE_SIZE],
                                       const uint8_t clientChallenge[CHALLENGE_SIZE], const NtlmBytes& targetInfo,
                                       uint64_t timestamp, NtlmBytes& keyOut) {
    if (m_logger->isDebugEnabled())
        m_logger->debug("getNtResponse(): Input challenge = %s", hexList(serverChallenge, 8).c_str());
    uint8_t key[16];
    ntowfV2(password, user, domain, key);

    NtlmBytes blob;
    // Layout: two 1 bytes and six zeros, the 8-byte timestamp, the client challenge, 4 zeros, the
    // target info, 4 zeros. That is 32 bytes beyond targetInfo, matching the reserve. A 40-byte
    // targetInfo gives a 72-byte blob.
    blob.reserve(targetInfo.size() + 32);
    static const uint8_t head[8] = {1, 1, 0, 0, 0, 0, 0, 0};
    blob.insert(blob.end(), head, head + 8);
    appendLe64(blob, timestamp);
    blob.insert(blob.end(), clientChallenge, clientChallenge + 8);
    blob.insert(blob.end(), 4, 0);
    blob.insert(blob.end(), targetInfo.begin(), targetInfo.end());
    blob.insert(blob.end(), 4, 0);

    NtlmBytes response(16);
    // The first 16 bytes are HMAC-MD5 under NTOWFv2 of the server challenge followed by the blob.
    hmac2(key, serverChallenge, 8, blob.data(), blob.size(), response.data());
    uint8_t sessionBaseKey[16];
    // The session base key is HMAC-MD5 of only those 16 bytes. It is computed before the blob is
    // appended to the response.
    HMAC_MD5::compute(key, 16, response.data(), 16, sessionBaseKey);
    keyOut.insert(keyOut.end(), sessionBaseKey, sessionBaseKey + 16);
    // The response is the 16-byte proof followed by the blob, so 88 bytes for a 72-byte blob.
    response.insert(response.end(), blob.begin(), blob.end());
    NtlmCrypto::wipe(key, sizeof(key));
    NtlmCrypto::wipe(sessionBaseKey, sizeof(sessionBaseKey));
    return response;
}
