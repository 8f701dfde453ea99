// Base64, uuencode and xxencode: any text that decodes re-encodes to a text
// decoding to the same bytes; any bytes encode to a text decoding back to
// them, by the text and by the stream decoder alike.
#include <string>

#include "base/strings/Base64.h"
#include "base/streams/MemStream.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::string encode(int kind, const std::string& bytes) {
    EncoderBase64* e = new EncoderBase64(kind);
    const UniStr s = e->encode(bytes.data(), static_cast<int>(bytes.size()));
    e->release();
    return std::string(s.c_str(), static_cast<size_t>(s.length()));
}

// The bytes, or false when the text does not decode.
bool decode(int kind, const std::string& text, std::string* out) {
    DecoderBase64* d = new DecoderBase64(nullptr, kind);
    const int cap = DecoderBase64::getDecodedLength(text.c_str(), kind);
    std::string buf(static_cast<size_t>(cap > 0 ? cap : 0), '\0');
    const int n = d->decode(text.c_str(), static_cast<int>(text.size()), buf.data(), cap);
    d->release();
    if (n < 0) return false;
    out->assign(buf.data(), static_cast<size_t>(n));
    return true;
}

bool decodeStream(int kind, const std::string& text, std::string* out) {
    ReaderMem* src = new ReaderMem(text.data(), static_cast<int>(text.size()));
    DecoderBase64* d = new DecoderBase64(src, kind);
    char buf[7];
    int r;
    out->clear();
    while ((r = d->read(buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(r));
    d->release();
    src->release();
    return r == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string in = fuzz::text(data, size);
    const std::string text = in.substr(0, in.find('\0'));
    for (int kind : {CodecBase64::KIND_BASE64, CodecBase64::KIND_UUENCODE, CodecBase64::KIND_XXENCODE}) {
        std::string bytes;
        if (decode(kind, text, &bytes)) {
            std::string streamed;
            fuzz::check(decodeStream(kind, text, &streamed) && streamed == bytes, "stream decode", text, streamed);
            std::string back;
            const std::string again = encode(kind, bytes);
            fuzz::check(decode(kind, again, &back) && back == bytes, "decode(encode(decode))", text, again);
        }
        const std::string encoded = encode(kind, in);
        std::string back;
        fuzz::check(decode(kind, encoded, &back) && back == in, "decode(encode(bytes))", encoded, back);
        std::string streamed;
        fuzz::check(decodeStream(kind, encoded, &streamed) && streamed == in, "stream decode of encoded", encoded);
    }
    return 0;
}
