#pragma once

#include <cstdint>

#include "base/streams/ByteStream.h"
#include "base/core/ReferencedObject.h"
#include "base/strings/UniStr.h"

// Shared part of the Base64 encoder and decoder: the alphabet kind. No
// kind writes line breaks. Base64 and xxencode pad the last group with "=";
// the uuencode alphabet holds "=" as the character of value 29, so there a
// "=" is always data and the last group is written short (two or three
// characters) instead of padded.
class CodecBase64 {
public:
    static constexpr int KIND_BASE64 = 0;     // RFC 4648
    static constexpr int KIND_UUENCODE = 1;   // '`' then '!'..'_'
    static constexpr int KIND_XXENCODE = 2;   // "+-0-9A-Za-z"

    // An unknown kind leaves the codec without an alphabet: its operations
    // then fail with INVALID_PARAMS.
    explicit CodecBase64(int kind);
    virtual ~CodecBase64();

    int getKind() const noexcept { return m_kind; }
    const char* getAlphabet() const noexcept { return m_alphabet; }

protected:
    bool padsWithEquals() const noexcept { return m_kind != KIND_UUENCODE; }

    static constexpr uint8_t INVALID = 0xFF;

    int m_kind;
    const uint8_t* m_decodeTable;  // 256 entries, INVALID outside the alphabet
    const char* m_alphabet;
};

class EncoderBase64 : public CodecBase64, public ReferencedObject {
public:
    explicit EncoderBase64(int kind = KIND_BASE64);

    // (n + 2) / 3 * 4; 0 for n < 1, -1 when it does not fit an int.
    static int getEncodedLength(int n);
    // Writes at most getEncodedLength(length) characters (no NUL) and
    // returns the count: exactly that, less the pads for uuencode.
    int encode(char* output, const void* input, int length) const;
    UniStr encode(const void* input, int length) const;
    UniStr encode(const UniStrAbstract& input) const;
};

// Decodes text, or (as a Reader) the text that a source reader gives.
// Decoding checks its input: the length must be a multiple of four (for
// uuencode the last group may be short), every character must be of the
// alphabet, "=" may only pad the last group; CR,
// LF, blanks and tabs are skipped. Anything else gives INVALID_CONTENT, and
// only the bytes counted are ever written.
class DecoderBase64 : public CodecBase64, public Reader {
public:
    // source may be null when only the text operations are used; one
    // reference is held on it.
    explicit DecoderBase64(Reader* source = nullptr, int kind = KIND_BASE64);
    ~DecoderBase64() override;

    // (length + 3) / 4 * 3, less the trailing pads: never less than what
    // decode writes for the text.
    static int getDecodedLength(const char* text);
    static int getDecodedLength(const UniStrAbstract& text);
    // The same for a text of the given kind; for uuencode no "=" is a pad.
    static int getDecodedLength(const char* text, int kind);

    // The output must hold getDecodedLength(text, kind) bytes, and nothing
    // past them is written. Returns the bytes written or a negative code.
    virtual int decode(const char* text, void* output);
    // Bounded form: never writes more than outputSize bytes (INVALID_PARAMS
    // when the text decodes to more).
    int decode(const char* text, int textLength, void* output, int outputSize);
    // The decoded bytes; empty (last error set) when the text is invalid.
    virtual UniStr decode(const UniStrAbstract& text);

    // Own decoding error when there is one, else the source's last error.
    int getLastError() const override;
    bool canSeek() override;
    int64_t seek(int64_t offset, int whence) override;
    int read(void* buffer, int length) override;

private:
    static bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    // Decodes one group of n characters (4, or 2..3 for the short last
    // group of uuencode); the byte count (1..3) or -1.
    int decodeGroup(const char* g, int n, uint8_t* out) const noexcept;
    int fail(int code);

    Reader* m_source;
    int m_left = 0;      // decoded bytes of the current group not yet delivered
    int m_pos = 0;       // next of them
    int m_have = 0;      // characters of the group being collected
    char m_group[4] = {};
    uint8_t m_bytes[3] = {};
    bool m_padded = false;   // a padded group ended the text
    int m_pending = 0;       // error to report on the next read
};
