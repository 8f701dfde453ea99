/*
 * Encodes and decodes with three 64-letter alphabets, chosen by kind as an index 0..2 into tables
 * built at compile time. The encoder packs 3 bytes into 4 letters and pads with '=' only when
 * padsWithEquals is true, else ends with a short group. The decoder works either on a whole
 * string, with a fast loop over full groups and a per-character path for blanks, pads and the last
 * group, or as a Reader pulling text from a source, keeping a partial group and undelivered bytes
 * between calls. Both decode paths rely on decodeGroup for validity and bit layout.
 */
#include "base/strings/Base64.h"

#include <array>
#include <climits>
#include <cstring>
#include <string>

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUu[] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
constexpr char kXx[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Maps each alphabet letter to its index and every other byte to 0xFF, whose top bits the fast
// decode loop tests; 'A' maps to 0 in the first table.
constexpr std::array<uint8_t, 256> makeTable(const char* alphabet) {
    std::array<uint8_t, 256> t{};
    for (auto& e : t) e = 0xFF;
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
    return t;
}

// Built at compile time: nothing to race on at first use.
constexpr std::array<uint8_t, 256> kTables[3] = {
    makeTable(kBase64),
    makeTable(kUu),
    makeTable(kXx),
};

const char* const kAlphabets[3] = {kBase64, kUu, kXx};

}  // namespace

// A kind outside 0..2 leaves both pointers null, and encode, decode and read then return
// INVALID_PARAMS.
CodecBase64::CodecBase64(int kind) : m_kind(kind), m_decodeTable(nullptr), m_alphabet(nullptr) {
    if (kind >= 0 && kind <= 2) {
        m_decodeTable = kTables[kind].data();
        m_alphabet = kAlphabets[kind];
    }
}

CodecBase64::~CodecBase64() = default;

// --- EncoderBase64 ---

EncoderBase64::EncoderBase64(int kind) : CodecBase64(kind) {}

// Four letters per started group of three: 4 bytes give (4+2)/3*4 = 8. Computed in 64 bits, with
// -1 when the result does not fit an int.
int EncoderBase64::getEncodedLength(int n) {
    if (n < 1) return 0;
    const long long len = (static_cast<long long>(n) + 2) / 3 * 4;
    return len > INT_MAX ? -1 : static_cast<int>(len);
}

int EncoderBase64::encode(char* output, const void* input, int length) const {
    if (length < 1) return 0;
    if (!m_alphabet || !output || !input) return AbstractByteStream::INVALID_PARAMS;
    const int total = getEncodedLength(length);
    if (total < 0) return AbstractByteStream::INVALID_PARAMS;
    const auto* in = static_cast<const uint8_t*>(input);
    const char* a = m_alphabet;
    char* out = output;
    int i = 0;
    // Each 3 bytes form a 24-bit value split into four 6-bit indices, highest first.
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        out[0] = a[v >> 18];
        out[1] = a[(v >> 12) & 63];
        out[2] = a[(v >> 6) & 63];
        out[3] = a[v & 63];
        out += 4;
    }
    const int rest = length - i;
    // For 1 or 2 leftover bytes the missing low bits are zero.
    if (rest > 0) {
        uint32_t v = uint32_t(in[i]) << 16;
        if (rest == 2) v |= uint32_t(in[i + 1]) << 8;
        out[0] = a[v >> 18];
        out[1] = a[(v >> 12) & 63];
        if (rest == 2) out[2] = a[(v >> 6) & 63];
        // Without pads the last group has rest+1 letters, so 4 input bytes return 8 - 4 + 1 + 1 =
        // 6.
        if (!padsWithEquals()) return total - 4 + rest + 1;  // short last group
        if (rest == 1) out[2] = '=';
        out[3] = '=';
    }
    return total;
}

UniStr EncoderBase64::encode(const void* input, int length) const {
    const int n = getEncodedLength(length);
    if (n <= 0) return UniStr();
    // Sized for the padded length; an unpadded result is shorter and is cut to the count written.
    std::string s(static_cast<size_t>(n), '\0');
    const int written = encode(s.data(), input, length);
    if (written <= 0) return UniStr();
    return UniStr(std::string_view(s.data(), static_cast<size_t>(written)));
}

UniStr EncoderBase64::encode(const UniStrAbstract& input) const {
    return encode(input.c_str(), input.length());
}

// --- DecoderBase64 ---

DecoderBase64::DecoderBase64(Reader* source, int kind) : CodecBase64(kind), m_source(source) {
    if (m_source) m_source->addRef();
}

DecoderBase64::~DecoderBase64() {
    if (m_source) m_source->release();
}

int DecoderBase64::getDecodedLength(const char* text) {
    if (!text) return 0;
    const size_t len = std::strlen(text);
    // Keeps the (len+3)/4*3 estimate inside int; -1 for a longer text.
    if (len > static_cast<size_t>(INT_MAX) / 3 * 4 - 4) return -1;
    // An upper bound from the length, blanks included: a 4-letter text gives 3, or 1 when it ends
    // in "==".
    int n = static_cast<int>((len + 3) / 4 * 3);
    if (len >= 2 && text[len - 1] == '=' && text[len - 2] == '=') n -= 2;
    else if (len >= 1 && text[len - 1] == '=') n -= 1;
    return n;
}

int DecoderBase64::getDecodedLength(const UniStrAbstract& text) { return getDecodedLength(text.c_str()); }

int DecoderBase64::getDecodedLength(const char* text, int kind) {
    if (kind != KIND_UUENCODE) return getDecodedLength(text);
    // A '=' is data here: no pads to take off.
    if (!text) return 0;
    const size_t len = std::strlen(text);
    if (len > static_cast<size_t>(INT_MAX) / 3 * 4 - 4) return -1;
    return static_cast<int>((len + 3) / 4 * 3);
}

// Decodes a group of n letters into out[0..2] and returns how many of those bytes are real; out
// needs room for all 3. The first two letters must be valid; a missing or '=' third letter needs a
// missing or '=' fourth and gives 1 byte, and only a missing or '=' fourth gives 2. Missing
// letters count as zero bits.
int DecoderBase64::decodeGroup(const char* g, int n, uint8_t* out) const noexcept {
    const uint8_t* t = m_decodeTable;
    const uint8_t a = t[static_cast<uint8_t>(g[0])];
    const uint8_t b = t[static_cast<uint8_t>(g[1])];
    if (a == INVALID || b == INVALID) return -1;
    // Only a short last group of an alphabet without pads has n < 4.
    if (n < 4 && (padsWithEquals() || n < 2)) return -1;
    const bool pad2 = n == 2 || (padsWithEquals() && g[2] == '=');
    const bool pad3 = n <= 3 || (padsWithEquals() && g[3] == '=');
    int count = 3;
    uint8_t c = 0, d = 0;
    if (pad2) {
        if (!pad3) return -1;
        count = 1;
    } else {
        c = t[static_cast<uint8_t>(g[2])];
        if (c == INVALID) return -1;
        if (pad3) {
            count = 2;
        } else {
            d = t[static_cast<uint8_t>(g[3])];
            if (d == INVALID) return -1;
        }
    }
    // Letters with values 19, 22, 5, 46 give bytes 77, 97, 110.
    out[0] = static_cast<uint8_t>((a << 2) | (b >> 4));
    out[1] = static_cast<uint8_t>(((b & 15) << 4) | (c >> 2));
    out[2] = static_cast<uint8_t>(((c & 3) << 6) | d);
    return count;
}

int DecoderBase64::fail(int code) {
    m_lastError = code;
    return code;
}

// A negative outputSize means no limit. An error stops the decode with the bytes before it already
// in output; otherwise the count written is returned.
int DecoderBase64::decode(const char* text, int textLength, void* output, int outputSize) {
    if (!m_decodeTable || !text || textLength < 0 || (!output && textLength > 0))
        return fail(INVALID_PARAMS);
    auto* out = static_cast<uint8_t*>(output);
    int written = 0;
    int have = 0;
    bool padded = false;
    char g[4];
    const uint8_t* t = m_decodeTable;
    // Where '=' is also a letter of the alphabet, a group holding it is left
    // to the careful path, which knows how '=' reads there.
    const bool equalsInAlphabet = t[static_cast<uint8_t>('=')] != INVALID;
    int i = 0;
    while (i < textLength) {
        if (have == 0 && !padded) {
            // Whole groups of alphabet characters, as many as the text and
            // the output hold, without a test of the state per group.
            int groups = (textLength - i) / 4;
            // Caps the fast loop at whole groups that fit: 10 bytes of room allow 3 groups, and
            // the next group goes to the per-character path, which accepts it only if its real
            // bytes fit.
            if (outputSize >= 0 && (outputSize - written) / 3 < groups) groups = (outputSize - written) / 3;
            const auto* p = reinterpret_cast<const uint8_t*>(text + i);
            uint8_t* o = out + written;
            int done = 0;
            for (; done < groups; ++done, p += 4, o += 3) {
                const uint32_t a = t[p[0]], b = t[p[1]], c = t[p[2]], d = t[p[3]];
                if ((a | b | c | d) & 0xC0) break;  // INVALID has the top bits set
                if (equalsInAlphabet && (p[2] == '=' || p[3] == '=')) break;
                const uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
                o[0] = static_cast<uint8_t>(v >> 16);
                o[1] = static_cast<uint8_t>(v >> 8);
                o[2] = static_cast<uint8_t>(v);
            }
            i += done * 4;
            written += done * 3;
            // Otherwise the fast loop stopped at a group needing the per-character path, which
            // takes at least one character before the fast loop can resume at a group boundary.
            if (i >= textLength) break;
        }
        // One character at a time: blanks, pads, bad characters, a group
        // that does not fit the output.
        const char ch = text[i++];
        if (isSpace(ch)) continue;
        if (padded) return fail(INVALID_CONTENT);  // data after the padding
        g[have++] = ch;
        if (have < 4) continue;
        have = 0;
        uint8_t bytes[3];
        const int n = decodeGroup(g, 4, bytes);
        if (n < 0) return fail(INVALID_CONTENT);
        if (outputSize >= 0 && n > outputSize - written) return fail(INVALID_PARAMS);
        std::memcpy(out + written, bytes, static_cast<size_t>(n));
        written += n;
        // Fewer than 3 bytes means the group had pads; any later letter is an error.
        padded = n < 3;
    }
    if (have != 0) {
        // Not a multiple of four: only an unpadded alphabet ends this way.
        uint8_t bytes[3];
        const int n = decodeGroup(g, have, bytes);
        if (n < 0) return fail(INVALID_CONTENT);
        if (outputSize >= 0 && n > outputSize - written) return fail(INVALID_PARAMS);
        std::memcpy(out + written, bytes, static_cast<size_t>(n));
        written += n;
    }
    return written;
}

int DecoderBase64::decode(const char* text, void* output) {
    if (!text) return fail(INVALID_PARAMS);
    const size_t len = std::strlen(text);
    if (len > static_cast<size_t>(INT_MAX)) return fail(INVALID_PARAMS);
    // Never past the size the caller was told to provide.
    return decode(text, static_cast<int>(len), output, getDecodedLength(text, m_kind));
}

UniStr DecoderBase64::decode(const UniStrAbstract& text) {
    const int cap = getDecodedLength(text.c_str(), m_kind);
    UniStr result;
    if (cap <= 0) return result;
    std::string bytes(static_cast<size_t>(cap), '\0');
    // Decodes into a buffer of the estimated size and keeps only the bytes written; an error
    // leaves the result empty.
    const int n = decode(text.c_str(), text.length(), bytes.data(), cap);
    if (n > 0) result.setText(bytes.data(), n);
    return result;
}

// The decoder's own error comes first, then the source's.
int DecoderBase64::getLastError() const {
    if (m_lastError != NO_ERROR) return m_lastError;
    return m_source ? m_source->getLastError() : NO_ERROR;
}

bool DecoderBase64::canSeek() { return false; }
int64_t DecoderBase64::seek(int64_t, int) { return -1; }

// Hands out bytes left from the last decoded group, then collects letters into m_group, asking the
// source only for the letters still missing so no text past the group is consumed. An error found
// after some bytes were copied is parked in m_pending and returned by the next call.
int DecoderBase64::read(void* buffer, int length) {
    if (length < 1 || !buffer) return 0;
    // A parked error is returned once and then cleared.
    if (m_pending != 0) {
        const int e = m_pending;
        m_pending = 0;
        return e;
    }
    if (!m_source || !m_decodeTable) return fail(INVALID_PARAMS);
    auto* out = static_cast<uint8_t*>(buffer);
    int n = 0;
    // Reports an error now, or with the next call when bytes were delivered.
    const auto stop = [&](int code) {
        m_lastError = code;
        if (n == 0) return code;
        m_pending = code;
        return n;
    };
    while (n < length) {
        if (m_left > 0) {
            out[n++] = m_bytes[m_pos++];
            --m_left;
            continue;
        }
        // Collect the next group; read no further than it needs.
        while (m_have < 4) {
            char tmp[4];
            const int r = m_source->read(tmp, 4 - m_have);
            if (r <= 0) {
                // At a group boundary or after the pads, the source's end or error result is
                // passed on when nothing was copied in this call.
                if (m_have == 0 || m_padded) return n > 0 ? n : r;
                // Text cut inside a group: the short last group of an
                // unpadded alphabet, else an error.
                const int count = decodeGroup(m_group, m_have, m_bytes);
                m_have = 0;
                if (count < 0) return stop(INVALID_CONTENT);
                m_left = count;
                m_pos = 0;
                // Marks the data as ended, so letters that arrive later are an error.
                m_padded = true;
                break;
            }
            for (int i = 0; i < r; ++i) {
                if (isSpace(tmp[i])) continue;
                if (m_padded) return stop(INVALID_CONTENT);
                m_group[m_have++] = tmp[i];
            }
        }
        // decodeGroup already filled m_bytes for the short group, so the full-group decode is
        // skipped.
        if (m_left > 0) continue;  // the short last group
        m_have = 0;
        const int count = decodeGroup(m_group, 4, m_bytes);
        if (count < 0) return stop(INVALID_CONTENT);
        m_left = count;
        m_pos = 0;
        // A padded group ends the data; later letters are an error.
        m_padded = count < 3;
    }
    return n;
}
