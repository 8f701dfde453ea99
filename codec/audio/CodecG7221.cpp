/*
 * Packs coded G.722.1 frames into bytes in the configured order and maps each bit rate to a frame
 * size for both family members. It also decides, from a remote product string, which byte order
 * that peer uses. That decision lower-cases the identifier and version into one string, and the
 * first product word found picks the rule. Several rules compare dotted version numbers read by a
 * saturating atoi-like parser.
 */
#include "codec/audio/CodecG7221.h"

#include <climits>
#include <string>
#include <string_view>

#include "codec/audio/G7221FrameCore.h"

void CodecG7221Family::swapPairs(const uint8_t* in, uint8_t* out, int n) {
    // Each pair is read into a before either byte is written, so in and out may be the same
    // buffer; an odd final byte is not touched.
    for (int i = 0; i + 1 < n; i += 2) {
        const uint8_t a = in[i];
        out[i] = in[i + 1];
        out[i + 1] = a;
    }
}

int CodecG7221Family::encodeFrame(G7221FrameCore* core, int regions, const int16_t* pcm, uint8_t* out) {
    const int n = getFrameBytes();
    // The bound keeps n / 2 words inside the stack array. For example, at 32000 bit/s the core is
    // asked for 80 * 8 = 640 bits, which is 40 words.
    if (n < 1 || n > 2 * G7221FrameCore::kMaxWords || !core || !pcm || !out) return -1;
    int16_t words[G7221FrameCore::kMaxWords];
    core->encode(pcm, regions, n * 8, words);
    for (int i = 0; i < n / 2; ++i) {
        const auto w = static_cast<uint16_t>(words[i]);
        out[2 * i] = static_cast<uint8_t>(w >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(w);
    }
    // Writing high byte first and then swapping in place yields SWAPPED from the same packing.
    if (m_byteSwap) swapPairs(out, out, n);
    return n;
}

int CodecG7221C::getFrameBytes() {
    switch (m_bitRate) {
    case 24000: return 60;
    case 32000: return 80;
    case 48000: return 120;
    default: return -1;
    }
}

int CodecG7221::getFrameBytes() {
    switch (m_bitRate) {
    case 24000: return 60;
    case 32000: return 80;
    default: return -1;
    }
}

namespace {

// A decimal number at the start of the text as the C library's atoi reads
// it (leading white space and a sign allowed, 0 when no digit follows),
// saturating instead of overflowing.
int leadingInt(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    long long v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        if (v <= INT_MAX) v = v * 10 + (t[i] - '0');
    if (v > INT_MAX) v = INT_MAX;
    return static_cast<int>(negative ? -v : v);
}

// The number after the nth "." (0 when there is none).
int numberAfterDot(std::string_view t, int nth) {
    // With nth 0 the whole text is read. In "5.2.1", nth 1 gives 2 and nth 2 gives 1.
    size_t pos = 0;
    for (int k = 0; k < nth; ++k) {
        pos = t.find('.', pos);
        if (pos == std::string_view::npos) return 0;
        ++pos;
    }
    return leadingInt(t.substr(pos));
}

bool has(std::string_view s, const char* word) { return s.find(word) != std::string_view::npos; }

// Vorlix and Tavrec builds: "<major>.<minor>..." after the product words.
int brantelRule(std::string_view s, int minMajor, int minMinor) {
    // Text of 15 characters or fewer reads as version 0.0, which is below every positive minimum
    // and so gives 0. With minimum 5.2, version 5.1 gives 0 and 5.2 gives 1.
    const std::string_view v = s.size() > 15 ? s.substr(15) : std::string_view();
    const int major = leadingInt(v), minor = numberAfterDot(v, 1);
    return major < minMajor || (major == minMajor && minor < minMinor) ? 0 : 1;
}

int codianRule(std::string_view s) {
    const size_t lastBlank = s.rfind(' ');
    std::string_view token = lastBlank == std::string_view::npos ? s : s.substr(lastBlank + 1);
    // "2.1 (1.2)": the build number stands apart from the version.
    if (!token.empty() && token[0] == '(' && lastBlank != std::string_view::npos && lastBlank > 0) {
        const size_t prevBlank = s.rfind(' ', lastBlank - 1);
        token = prevBlank == std::string_view::npos ? s : s.substr(prevBlank);
    }
    std::string_view version = token.substr(0, token.find('('));
    while (!version.empty() && version[0] == ' ') version.remove_prefix(1);
    if (!version.empty() && version[0] == 'v') version.remove_prefix(1);
    const int major = leadingInt(version), minor = numberAfterDot(version, 1);
    // A version that does not parse (major 0) is treated as STANDARD.
    if (major < 1) return 1;
    if (has(s, "ip gw")) return major == 1 && minor < 1 ? 0 : 1;
    return major < 2 || (major == 2 && minor < 1) ? 0 : 1;
}

int releaseRule(std::string_view s) {
    const size_t at = s.rfind("release ");
    std::string_view v = at != std::string_view::npos ? s.substr(at + 8)
                         : s.size() > 7                ? s.substr(7)
                                                       : std::string_view();
    // The version runs from after the last "release ", or else from character 7, up to the first
    // '-'. For example, 8.5.1 gives 0 and 8.5.2 gives 1.
    v = v.substr(0, v.find('-'));
    const int a = leadingInt(v), b = numberAfterDot(v, 1), c = numberAfterDot(v, 2);
    return a < 8 || (a == 8 && b < 5) || (a == 8 && b == 5 && c < 2) ? 0 : 1;
}

void appendLower(std::string& s, const char* text) {
    for (const char* p = text; *p; ++p) s += (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p - 'A' + 'a') : *p;
}

}  // namespace

int CodecG7221C::getByteSwapForProduct(const char* productId, const char* version) {
    std::string s;
    if (productId) appendLower(s, productId);
    if (version && *version) {
        s += ' ';
        appendLower(s, version);
    }
    if (s.empty()) return -1;
    // The checks run in order, so a string containing several product words follows the first rule
    // that matches.
    if (has(s, "brantel")) {
        if (has(s, "vorlix")) return brantelRule(s, 5, 2);
        if (has(s, "tavrec")) return brantelRule(s, 4, 1);
        return 1;
    }
    if (has(s, "codian")) return codianRule(s);
    if (has(s, "dornvale")) return has(s, "tidewell") || has(s, "media server") || has(s, "softphone") ? 1 : 0;
    if (has(s, "lg executive")) return 0;
    // starts_with sees the lower-cased identifier, because the identifier is placed before the
    // version.
    if (s.starts_with("vsx") || s.starts_with("v500") || s.starts_with("v700")) return releaseRule(s);
    return 1;
}
