/*
 * Tests the Base64 encoder and decoder under three alphabet kinds, as one-shot calls and as a
 * decoding stream over another reader. encodeText sizes its output with getEncodedLength, and
 * decodeText decodes into a heap block of exactly getDecodedLength bytes so that sizing mistakes
 * show under ASan. Beyond known vectors and round trips, the tests fix which malformed texts are
 * refused, that blanks are skipped, that a bounded decode stops at its limit, and that a stream
 * delivers good bytes before its error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/strings/Base64.h"
#include "base/streams/MemStream.h"

namespace {

std::string encodeText(const std::string& in, int kind = CodecBase64::KIND_BASE64) {
    EncoderBase64* e = new EncoderBase64(kind);
    // Four characters per started group of three bytes: getEncodedLength(4) is 8.
    std::string out(static_cast<size_t>(EncoderBase64::getEncodedLength(static_cast<int>(in.size()))), '\0');
    const int n = e->encode(out.data(), in.data(), static_cast<int>(in.size()));
    // Only uuencode writes fewer: its last group goes unpadded.
    if (kind != CodecBase64::KIND_UUENCODE) {
        EXPECT_EQ(n, static_cast<int>(out.size()));
    }
    e->release();
    // Trims to what encode wrote, for example 2 characters for one uuencoded byte; a negative
    // result gives an empty string.
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

// Decodes into a buffer of exactly getDecodedLength(text, kind) bytes on the heap, so
// that ASan sees any write past it. Returns the result code or the bytes.
struct Decoded {
    int result;
    std::string bytes;
};
Decoded decodeText(const char* text, int kind = CodecBase64::KIND_BASE64) {
    DecoderBase64* d = new DecoderBase64(nullptr, kind);
    const int cap = DecoderBase64::getDecodedLength(text, kind);
    // At least one byte is allocated, since cap is 0 for empty text.
    auto buf = std::make_unique<char[]>(static_cast<size_t>(cap > 0 ? cap : 1));
    const int r = d->decode(text, buf.get());
    d->release();
    // Bytes are kept only for a positive count; errors and empty results both leave them empty.
    return {r, r > 0 ? std::string(buf.get(), static_cast<size_t>(r)) : std::string()};
}

std::string fromHex(const char* hex) {
    std::string s;
    // Two hex digits per byte, so "4d61" gives 'M' 'a'; a lone trailing digit is dropped because
    // the loop needs hex[i + 1].
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) s += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return s;
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
    // Inputs of one, two and three bytes end in two pads, one pad and none.
    const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}, {"Man", "TWFu"}, {"Ma", "TWE="}, {"M", "TQ=="}};
    for (const auto& v : vectors) {
        EXPECT_EQ(encodeText(v[0]), v[1]);
        const Decoded d = decodeText(v[1]);
        EXPECT_EQ(d.result, static_cast<int>(std::strlen(v[0]))) << v[1];
        EXPECT_EQ(d.bytes, v[0]);
    }
    // Pads lower the count: four characters give 3 bytes, "TWE=" one fewer.
    EXPECT_EQ(DecoderBase64::getDecodedLength("TWE="), 2);
    EXPECT_EQ(DecoderBase64::getDecodedLength("TQ=="), 1);
    EXPECT_EQ(DecoderBase64::getDecodedLength("TWFu"), 3);
    // A padded group after a full one is accepted: 3 + 1 = 4 bytes.
    EXPECT_EQ(decodeText("TWFuTQ==").result, 4);
    EXPECT_EQ(EncoderBase64::getEncodedLength(0), 0);
    EXPECT_EQ(EncoderBase64::getEncodedLength(4), 8);
}

TEST(Base64, AllByteValuesRoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (int kind : {0, 1, 2}) {
        // 254, 255 and 256 leave remainders 2, 0 and 1 after groups of three, covering every tail.
        for (size_t n : {size_t(254), size_t(255), size_t(256)}) {
            const std::string in = all.substr(0, n);
            const std::string text = encodeText(in, kind);
            const Decoded d = decodeText(text.c_str(), kind);
            EXPECT_EQ(d.bytes, in) << "kind " << kind << " n " << n;
            // Through the stream reader too.
            ReaderMem* source = new ReaderMem(text.data(), static_cast<int>(text.size()));
            DecoderBase64* reader = new DecoderBase64(source, kind);
            // n + 8 leaves room for a final 5-byte read.
            std::string streamed(n + 8, '\0');
            int got = 0;
            // Five-byte reads cut across three-byte groups, so the reader must carry decoded bytes
            // between calls; the loop ends on 0 or an error.
            for (int r; (r = reader->read(streamed.data() + got, 5)) > 0;) got += r;
            EXPECT_EQ(streamed.substr(0, static_cast<size_t>(got)), in) << "stream kind " << kind << " n " << n;
            reader->release();
            source->release();
        }
    }
    // Every value in every place of a group: each byte at each offset of
    // a three-byte group, with every tail length.
    for (int kind : {0, 1, 2}) {
        for (int v = 0; v < 256; ++v) {
            for (int at = 0; at < 3; ++at) {
                for (size_t len = 1; len <= 3; ++len) {
                    std::string in(len, '\0');
                    // When at is past the length, the input stays all zero bytes.
                    if (static_cast<size_t>(at) < len) in[at] = static_cast<char>(v);
                    const std::string text = encodeText(in, kind);
                    ASSERT_EQ(decodeText(text.c_str(), kind).bytes, in) << "kind " << kind << " text " << text;
                }
            }
        }
    }
}

// Expected texts made once with python3: binascii.b2a_uu(data, backtick=True)
// without its length character and line end.
TEST(Base64, UuencodeMatchesBinascii) {
    const struct {
        const char* hex;
        const char* text;
    } fixture[] = {
        {"4d616e", "36%N"},
        {"000000", "````"},
        {"fffefd", "__[]"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c",
         "``$\"`P0%!@<(\"0H+#`T.#Q`1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL"},
        {"d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfe",
         "TM/4U=;7V-G:V]S=WM_@X>+CY.7FY^CIZNOL[>[O\\/'R\\_3U]O?X^?K[_/W^"},
        {"74d000", "=-``"},
        // "=" (value 29) in a group's third and fourth places is data.
        {"000740", "``=`"},
        {"00001d", "```="},
        {"00075d", "``=="},
        // The last group goes unpadded.
        {"4d61", "36$"},
        {"4d", "30"},
    };
    for (const auto& f : fixture) {
        const std::string data = fromHex(f.hex);
        EXPECT_EQ(encodeText(data, CodecBase64::KIND_UUENCODE), f.text) << f.hex;
        EXPECT_EQ(decodeText(f.text, CodecBase64::KIND_UUENCODE).bytes, data) << f.text;
    }
    // Under uuencode '=' is data, so this is a full three-byte group, not padding.
    EXPECT_EQ(decodeText("36%=", CodecBase64::KIND_UUENCODE).result, 3);
    // A single character is no group; Base64 and xxencode still need four.
    EXPECT_EQ(decodeText("36%N3", CodecBase64::KIND_UUENCODE).result, AbstractByteStream::INVALID_CONTENT);
    // Three characters without padding are refused here, while uuencode accepts "36$" as its
    // unpadded last group.
    EXPECT_EQ(decodeText("TWE", CodecBase64::KIND_BASE64).result, AbstractByteStream::INVALID_CONTENT);
    EXPECT_EQ(decodeText("TWE", CodecBase64::KIND_XXENCODE).result, AbstractByteStream::INVALID_CONTENT);
}

TEST(Base64, XxencodeAlphabet) {
    EXPECT_EQ(encodeText(std::string(3, '\0'), CodecBase64::KIND_XXENCODE), "++++");
    // "+" is 0 and "-" is 1: 000000 000001 ... -> 0x00 0x10 ...
    EXPECT_EQ(decodeText("+-++", CodecBase64::KIND_XXENCODE).bytes, std::string("\x00\x10\x00", 3));
    // The same text as Base64's "Man" decodes to other bytes under this alphabet.
    EXPECT_EQ(decodeText("TWFu", CodecBase64::KIND_XXENCODE).bytes, fromHex("7e247a"));
    // Text that is valid Base64 is refused under xxencode.
    EXPECT_EQ(decodeText("Zm8/", CodecBase64::KIND_XXENCODE).result, AbstractByteStream::INVALID_CONTENT);
}

TEST(Base64, RejectsMalformedText) {
    const char* bad[] = {
        "TWF",        // not a multiple of four
        "TWFuT",      // ditto
        "TW=u",       // "=" inside a group
        "T===",       // three pads
        "=WFu",       // pad first
        "TQ==TWFu",   // data after the padding
        "TWE=TQ==",   // ditto
        "TW\x01u",    // foreign control character
        "TWFu!AAA",   // character outside the alphabet
        "TWFu\xC3\xA9\x41\x41",  // bytes outside ASCII, then "AA"
        "TQ=x",       // pad followed by data in the same group
    };
    for (const char* text : bad) {
        const Decoded d = decodeText(text);
        EXPECT_EQ(d.result, AbstractByteStream::INVALID_CONTENT) << text;
    }
    // Built without a source, for direct calls; a failed decode keeps its code in getLastError,
    // and the UniStr form returns an empty string instead of a code.
    DecoderBase64* d = new DecoderBase64();
    char out[8];
    EXPECT_EQ(d->decode("TW!u", out), AbstractByteStream::INVALID_CONTENT);
    EXPECT_EQ(d->getLastError(), AbstractByteStream::INVALID_CONTENT);
    EXPECT_TRUE(d->decode(UniStr("TW!u")).isEmpty());
    d->release();
}

TEST(Base64, SkipsLineBreaksAndBlanks) {
    // The encoded text of a long key arrives folded.
    const Decoded d = decodeText("Zm9v\r\nYmFy\n TWE=\r\n");
    EXPECT_EQ(d.result, 8);
    EXPECT_EQ(d.bytes, "foobarMa");
    EXPECT_EQ(decodeText("TQ = =").bytes, "M");
    // Text of only blanks decodes to 0 bytes, not an error.
    EXPECT_EQ(decodeText(" \r\n").result, 0);
}

TEST(Base64, BoundedDecodeNeverOverruns) {
    DecoderBase64* d = new DecoderBase64();
    char out[4] = {'x', 'x', 'x', 'x'};
    // Six bytes would not fit in 3: the call fails, yet "foo" from the first group is already
    // written and out[3] stays untouched, so writing stops at the limit.
    EXPECT_EQ(d->decode("Zm9vYmFy", 8, out, 3), AbstractByteStream::INVALID_PARAMS);
    EXPECT_EQ(std::string(out, 4), "foox");
    // "Zm9vYmE=" holds 5 bytes, one more than the 4-byte limit.
    EXPECT_EQ(d->decode("Zm9vYmE=", 8, out, 4) , AbstractByteStream::INVALID_PARAMS);
    EXPECT_EQ(d->decode("Zm9v", 4, out, 3), 3);
    d->release();
}

TEST(Base64, StringForms) {
    EncoderBase64* e = new EncoderBase64();
    EXPECT_STREQ(e->encode(UniStr("foobar")).c_str(), "Zm9vYmFy");
    EXPECT_STREQ(e->encode("\xff\x00", 2).c_str(), "/wA=");
    EXPECT_TRUE(e->encode("", 0).isEmpty());
    e->release();
    DecoderBase64* d = new DecoderBase64();
    // The result holds raw bytes, embedded NULs counted in its length.
    const UniStr bytes = d->decode(UniStr("AGEA"));  // raw bytes, NULs included
    ASSERT_EQ(bytes.length(), 3);
    EXPECT_EQ(std::string(bytes.c_str(), 3), std::string("\0a\0", 3));
    d->release();
}

TEST(Base64, UnknownKindIsRefused) {
    // A kind outside the known ones makes both encode and decode return INVALID_PARAMS.
    EncoderBase64* e = new EncoderBase64(7);
    char out[8];
    EXPECT_EQ(e->encode(out, "abc", 3), AbstractByteStream::INVALID_PARAMS);
    e->release();
    DecoderBase64* d = new DecoderBase64(nullptr, -1);
    EXPECT_EQ(d->decode("TWFu", out), AbstractByteStream::INVALID_PARAMS);
    d->release();
}

TEST(Base64Reader, ByteAtATimeThenSourceEnd) {
    ReaderMem* src = new ReaderMem("TWFu", 4);
    DecoderBase64* d = new DecoderBase64(src);
    // The decoder keeps reading src after this, so it must hold its own reference.
    src->release();
    EXPECT_FALSE(d->canSeek());
    EXPECT_EQ(d->seek(0, SEEK_SET), -1);
    uint8_t b = 0;
    const char expect[] = "Man";
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(d->read(&b, 1), 1);
        EXPECT_EQ(b, expect[i]);
    }
    EXPECT_EQ(d->read(&b, 1), 0);  // the memory reader's end result
    EXPECT_EQ(d->getLastError(), AbstractByteStream::END_OF_FILE);
    // readByte returns the end code itself rather than 0.
    EXPECT_EQ(d->readByte(), AbstractByteStream::END_OF_FILE);
    d->release();
}

TEST(Base64Reader, LargeReadsPaddingAndLineBreaks) {
    const char text[] = "Zm9v\r\nYmFy\r\nTQ==\r\n";
    ReaderMem* src = new ReaderMem(text, sizeof text - 1);
    DecoderBase64* d = new DecoderBase64(src);
    char out[32];
    // All three groups decode in one call with line breaks skipped, the padded last group giving
    // one byte.
    EXPECT_EQ(d->read(out, 32), 7);
    EXPECT_EQ(std::string(out, 7), "foobarM");
    EXPECT_EQ(d->read(out, 32), 0);
    d->release();
    src->release();
}

TEST(Base64Reader, ErrorsComeAfterTheGoodBytes) {
    const struct {
        const char* text;
        int good;
    } cases[] = {
        {"TWFuTW!u", 3},   // foreign character in the second group
        {"TWFuTW", 3},     // text cut inside a group
        {"TQ==TWFu", 1},   // data after the padding
    };
    for (const auto& c : cases) {
        ReaderMem* src = new ReaderMem(c.text, static_cast<int>(std::strlen(c.text)));
        DecoderBase64* d = new DecoderBase64(src);
        char out[16];
        // The first read returns the bytes of the complete good groups; the fault surfaces on the
        // next read and stays in getLastError.
        EXPECT_EQ(d->read(out, 16), c.good) << c.text;
        EXPECT_EQ(d->read(out, 16), AbstractByteStream::INVALID_CONTENT) << c.text;
        EXPECT_EQ(d->getLastError(), AbstractByteStream::INVALID_CONTENT);
        d->release();
        src->release();
    }
}
