/*
 * Checks the audio sources and converters of the codec library. The DTMF producer is checked by
 * its tone table, a Goertzel detector, and the layout of tone, gap and silence in what it reads
 * out. The WAV decoder is checked on files written by sox and ffmpeg and on RIFF bytes built by
 * hand. UniWav is checked on its mono and 16-bit conversions and on reading from a producer.
 * AudioResampler is checked on output counts, block continuity, saturation and agreement with sox.
 * Cases that need an external tool are skipped when the tool fails to run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../base/tests/support/TempDir.h"
#include "../../net/tests/support/tls_support.h"
#include "base/streams/FileStream.h"
#include "base/streams/MemStream.h"
#include "codec/audio/AudioProducerDTMF.h"
#include "codec/audio/AudioResampler.h"
#include "codec/audio/DecoderWAV.h"
#include "codec/audio/UniWav.h"
#include "support/AudioProbe.h"

using tls_test::readFile;
using tls_test::runCommand;

namespace {

// ---- DTMF -----------------------------------------------------------------

std::vector<int16_t> readSamples(Reader& r, int count, int block) {
    // Reads count samples in pieces of at most block samples, two bytes each, and every read must
    // deliver exactly its bytes. For example, 2400 samples in blocks of 80 take 30 reads.
    std::vector<int16_t> out(count);
    for (int at = 0; at < count; at += block) {
        const int n = std::min(block, count - at);
        EXPECT_EQ(r.read(out.data() + at, n * 2), n * 2);
    }
    return out;
}

bool silent(const std::vector<int16_t>& s, int from, int to) {
    for (int i = from; i < to; ++i)
        if (s[i] != 0) return false;
    return true;
}

bool allSounding(const std::vector<int16_t>& s, int from, int to) {
    // A DTMF pair is rarely exactly 0; 8 zeros in a row mean silence.
    int zeros = 0;
    for (int i = from; i < to; ++i) {
        zeros = s[i] == 0 ? zeros + 1 : 0;
        if (zeros >= 8) return false;
    }
    return true;
}

// The two strongest of the eight DTMF frequencies in the block.
std::pair<int, int> strongestPair(const int16_t* s, int n, int rate) {
    // The low group comes first, then the high group; one frequency from each identifies a key.
    const int freqs[] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
    int a = 0, b = 0;
    double pa = -1, pb = -1;
    for (int f : freqs) {
        const double p = audio_probe::goertzel(s, n, f, rate);
        // A new maximum pushes the old one into second place, so a and b stay the top two without
        // sorting all eight.
        if (p > pa) {
            b = a, pb = pa;
            a = f, pa = p;
        } else if (p > pb) {
            b = f, pb = p;
        }
    }
    // Ordered so the low-group frequency comes first, to match the low and high table lookups.
    return {std::min(a, b), std::max(a, b)};
}

TEST(AudioProducerDTMFTest, ToneTable) {
    struct Case {
        char key;
        int index;
    } cases[] = {{'0', 0}, {'5', 5}, {'9', 9}, {'A', 10}, {'b', 11}, {'D', 13}, {'*', 14}, {'E', 14}, {'e', 14},
                 {'#', 15}, {'F', 15}, {' ', 16}, {'x', -1}, {'G', -1}, {'\0', -1}};
    // Digits map to themselves and A to D map to 10 to 13 in either case. '*' and E share 14, '#'
    // and F share 15, a space is 16, and anything else gives -1.
    for (const Case& c : cases) EXPECT_EQ(AudioProducerDTMF::getToneIndex(c.key), c.index) << c.key;
    // Index 16, the space, lasts 1500 ms, while index 3 lasts 125 ms.
    EXPECT_EQ(AudioProducerDTMF::getToneDuration(16), 1500);
    EXPECT_EQ(AudioProducerDTMF::getToneDuration(3), 125);
    EXPECT_EQ(AudioProducerDTMF::getToneLowFrequency(0), 941);
    EXPECT_EQ(AudioProducerDTMF::getToneHighFrequency(13), 1633);

    AudioProducerDTMF p(16000);
    EXPECT_EQ(p.getSampleRate(), 16000);
    EXPECT_EQ(p.getChannels(), 1);
    EXPECT_EQ(p.getBitsPerSample(), 16);
    // 16000 samples of 16 bits on one channel make 256000 bits per second.
    EXPECT_EQ(p.getBitRate(), 256000);
    EXPECT_TRUE(p.hasPosition());
    EXPECT_FALSE(p.isPlaying());
}

// Every key sounds its own two frequencies, found by a Goertzel detector.
TEST(AudioProducerDTMFTest, EveryKeyHasItsPair) {
    const char* keys = "0123456789ABCD*#";
    for (int rate : {8000, 16000}) {
        AudioProducerDTMF p(rate);
        for (const char* k = keys; *k; ++k) {
            ASSERT_TRUE(p.playTone(*k, 100, 1.0));
            // A tenth of a second, 800 or 1600 samples, the same length as the 100 ms tone.
            const int n = rate / 10;
            std::vector<int16_t> s = readSamples(p, n, n);
            const int idx = AudioProducerDTMF::getToneIndex(*k);
            const auto pair = strongestPair(s.data(), n, rate);
            EXPECT_EQ(pair.first, AudioProducerDTMF::getToneLowFrequency(idx)) << *k << " at " << rate;
            EXPECT_EQ(pair.second, AudioProducerDTMF::getToneHighFrequency(idx)) << *k << " at " << rate;
        }
    }
}

TEST(AudioProducerDTMFTest, KeyFiveThenSilence) {
    AudioProducerDTMF p(8000);
    // A length of -1 takes the key's own duration. At 8000 Hz the tone covers samples 0 to 999,
    // which is 125 ms.
    ASSERT_TRUE(p.playTone('5', -1, 1.0));
    EXPECT_TRUE(p.isPlaying());
    const std::vector<int16_t> s = readSamples(p, 1200, 1200);
    EXPECT_TRUE(allSounding(s, 0, 1000));
    EXPECT_TRUE(silent(s, 1000, 1200));
    int peak = 0;
    for (int i = 0; i < 1000; ++i) peak = std::max(peak, std::abs(int(s[i])));
    EXPECT_GT(peak, 25000);  // two sines at half scale each nearly add up
    EXPECT_EQ(p.getPosition(), 150);  // 0.125 ms per sample
    EXPECT_FALSE(p.isPlaying());

    // An odd length is rounded down; an unknown key silences at once.
    ASSERT_TRUE(p.playTone('1', -1, 0.5));
    int16_t two[2] = {7, 7};
    // Three bytes ask for one and a half samples. Only one sample, two bytes, is written, and the
    // second slot keeps its 7.
    EXPECT_EQ(p.read(two, 3), 2);
    EXPECT_EQ(two[1], 7);
    // An unknown key is refused and also stops the tone that was still sounding.
    EXPECT_FALSE(p.playTone('x', -1, 1.0));
    EXPECT_FALSE(p.isPlaying());
    const std::vector<int16_t> after = readSamples(p, 80, 80);
    EXPECT_TRUE(silent(after, 0, 80));
}

// "1" queued with a 50 ms gap while "5" plays: 5, the end of the block as
// silence, 50 ms of silence, 100 ms of "1", silence.
TEST(AudioProducerDTMFTest, QueuedToneWithGap) {
    AudioProducerDTMF p(8000);
    p.playTone('5', -1, 1.0);
    EXPECT_EQ(p.queueTone('1', 100, 50, 1.0), 0);
    EXPECT_EQ(p.queueTone('?', 100, 50, 1.0), 0);  // ignored
    // The 125 ms of '5' end at sample 1000, inside the 80-sample block 960 to 1039. That block's
    // last 40 samples are silent before the 400-sample gap starts: 1000 + 40 + 400 = 1440.
    const std::vector<int16_t> s = readSamples(p, 2400, 80);
    EXPECT_TRUE(allSounding(s, 0, 1000));
    EXPECT_TRUE(silent(s, 1000, 1440));  // rest of the block (40) + 50 ms
    // 100 ms of '1' is 800 samples, from 1440 to 2240.
    EXPECT_TRUE(allSounding(s, 1440, 2240));
    EXPECT_TRUE(silent(s, 2240, 2400));
    EXPECT_EQ(strongestPair(s.data() + 1440, 800, 8000), std::make_pair(697, 1209));
    EXPECT_FALSE(p.isPlaying());

    // Queued on an idle producer, a tone starts at once and its gap is dropped.
    p.queueTone('9', 20, 500, 1.0);
    // 20 ms at 8000 Hz is 160 samples, all sounding from the first one, so no 500 ms gap came
    // before them.
    const std::vector<int16_t> t = readSamples(p, 160, 160);
    EXPECT_TRUE(allSounding(t, 0, 160));
}

// ---- WAV --------------------------------------------------------------------

// A reader over bytes that cannot seek, as a network source.
class StreamReader : public Reader {
public:
    explicit StreamReader(std::string data) : m_data(std::move(data)) {}
    // Gives out the bytes in order and reports END_OF_FILE once all are read. It overrides read
    // only.
    int read(void* buffer, int length) override {
        const int n = std::min<int>(length, int(m_data.size() - m_at));
        if (n <= 0) return END_OF_FILE;
        std::memcpy(buffer, m_data.data() + m_at, n);
        m_at += n;
        return n;
    }

private:
    std::string m_data;
    size_t m_at = 0;
};

// Little-endian, low byte first, as RIFF stores its numbers.
std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string le16(uint16_t v) { return std::string{char(v), char(v >> 8)}; }

// Builds a 16-byte format body: tag, channels, rate, bytes per second, bytes per frame and bits.
// For example, 8000 Hz mono 16-bit gives 16000 bytes per second and frames of 2 bytes.
std::string fmtChunk(int tag, int channels, int rate, int bits) {
    return "fmt " + le32(16) + le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
           le16(channels * bits / 8) + le16(bits);
}

// The RIFF size counts the four bytes of "WAVE" plus the body.
std::string riff(const std::string& body) { return "RIFF" + le32(4 + body.size()) + "WAVE" + body; }

std::string readAll(Reader& r) {
    std::string out;
    char buf[1000];
    int n;
    while ((n = r.read(buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
}

struct Fixture {
    std::string tool;  // "sox" or "ffmpeg"
    int rate;
    int channels;
    int bits;
};

// Files from sox and ffmpeg read back sample for sample as ffmpeg decodes
// them; between them they cover 8 and 16 bits, mono and stereo, 8 to 48 kHz.
TEST(DecoderWAVTest, ReadsFilesOfRealTools) {
    TempDir dir;
    const Fixture fixtures[] = {
        {"sox", 8000, 1, 16}, {"sox", 32000, 2, 8}, {"ffmpeg", 16000, 2, 16}, {"ffmpeg", 48000, 1, 8}};
    int made = 0;
    for (const Fixture& f : fixtures) {
        // ffmpeg writes the reference raw file in the same sample format, unsigned bytes for 8
        // bits. The decoder's output must therefore equal it byte for byte.
        const std::string wav = dir / (f.tool + std::to_string(f.rate) + ".wav"), raw = dir / "ref.raw";
        const std::string rawFormat = f.bits == 8 ? "u8" : "s16le";
        int code = -1;
        if (f.tool == "sox") {
            runCommand({"timeout", "30", "sox", "-n", "-r", std::to_string(f.rate), "-c", std::to_string(f.channels),
                        "-b", std::to_string(f.bits), wav, "synth", "0.3", "sine", "440", "sine", "660"},
                       &code);
            // A tool that cannot run skips only its own fixture; the test is skipped when no
            // fixture was made.
            if (code != 0) continue;
            runCommand({"timeout", "30", "ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-f", rawFormat, raw}, &code);
        } else {
            // One run writes the file and the raw samples it holds.
            runCommand({"timeout", "30", "ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=0.3:sample_rate=" + std::to_string(f.rate), "-ac",
                        std::to_string(f.channels), "-c:a", f.bits == 8 ? "pcm_u8" : "pcm_s16le", wav, "-ac",
                        std::to_string(f.channels), "-f", rawFormat, raw},
                       &code);
            if (code != 0) continue;
        }
        ASSERT_EQ(code, 0) << wav;
        ++made;

        UniRef<Reader> file = UniRef<Reader>::adopt(new ReaderFile(wav.c_str()));
        DecoderWAV w(file.get());
        SCOPED_TRACE(wav);
        ASSERT_EQ(w.getLastError(), 0);
        EXPECT_EQ(w.getSampleRate(), f.rate);
        EXPECT_EQ(w.getChannels(), f.channels);
        EXPECT_EQ(w.getBitsPerSample(), f.bits);
        EXPECT_EQ(w.getBitRate(), f.rate * f.bits);
        EXPECT_TRUE(w.canSeek());
        const std::string want = readFile(raw);
        EXPECT_EQ(w.getSize(), int64_t(want.size()));
        EXPECT_TRUE(readAll(w) == want);
        // 0.3 s of samples end at position 300, in milliseconds.
        EXPECT_EQ(w.getPosition(), 300);
        EXPECT_EQ(w.getLastError(), AbstractByteStream::END_OF_FILE);
        char b;
        EXPECT_EQ(w.read(&b, 1), AbstractByteStream::END_OF_FILE);

        // Seeking counts from the start of the samples.
        const int frame = f.channels * f.bits / 8;
        // Offsets are in bytes of sample data, with whence 0, 1 and 2 counting from the start, the
        // current place and the end. With stereo 16-bit a frame is 4 bytes, so these land at 40
        // and then at 36.
        EXPECT_EQ(w.seek(frame * 10, 0), frame * 10);
        EXPECT_EQ(w.seek(-frame, 1), frame * 9);
        EXPECT_EQ(w.seek(-frame, 2), int64_t(want.size()) - frame);
        // Positions past the end or before the start are refused with -1.
        EXPECT_EQ(w.seek(1, 2), -1);
        EXPECT_EQ(w.seek(-1, 0), -1);
        EXPECT_EQ(w.seek(0, 0), 0);
        std::string first(frame * 4, '\0');
        EXPECT_EQ(w.read(first.data(), int(first.size())), int(first.size()));
        EXPECT_EQ(first, want.substr(0, first.size()));
    }
    if (made == 0) GTEST_SKIP() << "neither sox nor ffmpeg can make WAV files here";

    // ffmpeg's float WAV is not PCM.
    const std::string flt = dir / "float.wav";
    int code = -1;
    runCommand({"timeout", "30", "ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "sine=frequency=440:duration=0.05:sample_rate=8000", "-c:a", "pcm_f32le", flt},
               &code);
    if (code == 0) {
        UniRef<Reader> file = UniRef<Reader>::adopt(new ReaderFile(flt.c_str()));
        DecoderWAV w(file.get());
        // The float format tag is not PCM, so the decoder fails at open.
        EXPECT_EQ(w.getLastError(), AbstractByteStream::INVALID_CONTENT);
    }
}

TEST(DecoderWAVTest, RefusesWhatIsNotPcmWave) {
    TempDir dir;
    const std::string pcm(400, '\x11');
    // 400 bytes of 16-bit mono PCM after a standard fmt chunk. Most cases below alter this file in
    // one way.
    const std::string good = riff(fmtChunk(1, 1, 8000, 16) + "data" + le32(400) + pcm);
    struct Case {
        const char* what;
        std::string bytes;
        int error;
    } cases[] = {
        {"good", good, 0},
        {"not RIFF", "RIFX" + good.substr(4), AbstractByteStream::INVALID_CONTENT},
        {"not WAVE", good.substr(0, 8) + "AVI " + good.substr(12), AbstractByteStream::INVALID_CONTENT},
        {"empty", "", AbstractByteStream::END_OF_FILE},
        {"cut in the RIFF header", good.substr(0, 10), AbstractByteStream::END_OF_FILE},
        {"float", riff(fmtChunk(3, 1, 8000, 32) + "data" + le32(400) + pcm), AbstractByteStream::INVALID_CONTENT},
        {"two fmt", riff(fmtChunk(1, 1, 8000, 16) + fmtChunk(1, 1, 8000, 16) + "data" + le32(400) + pcm),
         AbstractByteStream::INVALID_CONTENT},
        {"no data", riff(fmtChunk(1, 1, 8000, 16)), AbstractByteStream::INVALID_CONTENT},
        {"no fmt", riff("data" + le32(400) + pcm), AbstractByteStream::INVALID_CONTENT},
        {"data longer than the file", riff(fmtChunk(1, 1, 8000, 16) + "data" + le32(4000) + pcm),
         AbstractByteStream::INVALID_CONTENT},
        {"chunk longer than the file", riff("LIST" + le32(0xFFFFFFF0) + fmtChunk(1, 1, 8000, 16)),
         AbstractByteStream::INVALID_CONTENT},
        {"short fmt", riff("fmt " + le32(8) + std::string(8, '\1') + "data" + le32(400) + pcm),
         AbstractByteStream::INVALID_CONTENT},
    };
    // Input cut short ends in END_OF_FILE, and malformed content ends in INVALID_CONTENT.
    for (const Case& c : cases) {
        const std::string path = dir / "t.wav";
        TempDir::write(path, c.bytes);
        UniRef<Reader> file = UniRef<Reader>::adopt(new ReaderFile(path.c_str()));
        DecoderWAV w(file.get());
        EXPECT_EQ(w.getLastError(), c.error) << c.what;
        // After any failed open the decoder reports no format, cannot seek or read, and has size
        // 0.
        if (c.error != 0) {
            EXPECT_EQ(w.getSampleRate(), -1) << c.what;
            EXPECT_EQ(w.getChannels(), -1) << c.what;
            EXPECT_FALSE(w.canSeek()) << c.what;
            EXPECT_EQ(w.read(const_cast<char*>(path.data()), 1), -1) << c.what;
            EXPECT_EQ(w.seek(0, 0), -1) << c.what;
            EXPECT_EQ(w.getSize(), 0) << c.what;
        }
    }

    // No source at all is an open error. A source that failed to open passes its own negative code
    // through.
    DecoderWAV none(nullptr);
    EXPECT_EQ(none.getLastError(), AbstractByteStream::OPEN_ERROR);
    UniRef<Reader> missing = UniRef<Reader>::adopt(new ReaderFile((dir / "missing.wav").c_str()));
    DecoderWAV gone(missing.get());
    EXPECT_EQ(gone.getLastError(), missing->getLastError());
    EXPECT_LT(gone.getLastError(), 0);
}

// "data" before "fmt " works from a file, never from a source that cannot
// come back; an odd chunk is padded to a whole word.
TEST(DecoderWAVTest, DataBeforeFormatAndPadding) {
    // 100 distinct 16-bit values, 200 bytes of data.
    std::string pcm;
    for (int i = 0; i < 100; ++i) pcm += le16(uint16_t(i * 300));
    // The 3-byte "odd " chunk is followed by one pad byte, so the fmt chunk begins on an even
    // offset.
    const std::string late = riff("data" + le32(uint32_t(pcm.size())) + pcm + "odd " + le32(3) + "abc" + '\0' +
                                  fmtChunk(1, 1, 16000, 16));
    ReaderMem mem(late.data(), int(late.size()));
    // The memory source works even though the format comes after the data.
    DecoderWAV fromMem(&mem);
    ASSERT_EQ(fromMem.getLastError(), 0);
    EXPECT_EQ(fromMem.getSampleRate(), 16000);
    EXPECT_EQ(readAll(fromMem), pcm);
    // 100 samples at 16 kHz are 6.25 ms, reported as 6.
    EXPECT_EQ(fromMem.getPosition(), 6);  // 100 samples at 16 kHz

    UniRef<Reader> stream = UniRef<Reader>::adopt(new StreamReader(late));
    DecoderWAV fromStream(stream.get());
    // The same bytes from a source that can only go forward fail, since the data passed by before
    // the format was known.
    EXPECT_EQ(fromStream.getLastError(), AbstractByteStream::INVALID_CONTENT);

    // In order, a stream reads fine but cannot seek.
    const std::string normal = riff("LIST" + le32(5) + "abcde" + '\0' + fmtChunk(1, 1, 8000, 16) + "data" +
                                    le32(uint32_t(pcm.size())) + pcm);
    UniRef<Reader> s2 = UniRef<Reader>::adopt(new StreamReader(normal));
    DecoderWAV ok(s2.get());
    ASSERT_EQ(ok.getLastError(), 0);
    // Over this source canSeek is false and seek gives -1, yet reading from the start works.
    EXPECT_FALSE(ok.canSeek());
    EXPECT_EQ(ok.seek(0, 0), -1);
    EXPECT_EQ(readAll(ok), pcm);
}

// ---- UniWav -----------------------------------------------------------------

TEST(UniWavTest, ConversionsAndFormat) {
    // Two frames of stereo 16-bit take 2 × 2 × 2 = 8 bytes, and the sample count counts frames.
    UniWav stereo(2, 8000, 2, 16);
    ASSERT_TRUE(stereo.isValid());
    EXPECT_EQ(stereo.getDataSize(), 8);
    EXPECT_EQ(stereo.getNumSamples(), 2);
    const int16_t lr[] = {-3, 2, 30000, 30001};
    std::memcpy(stereo.getData(), lr, 8);
    // Each output is the mean of a left and right pair. -3 and 2 give -0.5, and 30000 and 30001
    // give 30000.5; they come out 0 and 30000, the half dropped toward zero. The second sum
    // exceeds 16 bits yet does not wrap.
    UniRef<UniWav> mono = UniRef<UniWav>::adopt(stereo.toMono());
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->getChannels(), 1);
    ASSERT_EQ(mono->getNumSamples(), 2);
    EXPECT_EQ(reinterpret_cast<int16_t*>(mono->getData())[0], 0);
    EXPECT_EQ(reinterpret_cast<int16_t*>(mono->getData())[1], 30000);
    // Mono input still gives a separate copy: same bytes, different data.
    UniRef<UniWav> monoAgain = UniRef<UniWav>::adopt(mono->toMono());
    ASSERT_TRUE(monoAgain);
    EXPECT_EQ(std::memcmp(monoAgain->getData(), mono->getData(), 4), 0);
    EXPECT_NE(monoAgain->getData(), mono->getData());

    UniWav bytes(4, 8000, 1, 8);
    const uint8_t u8[] = {128, 255, 0, 129};
    std::memcpy(bytes.getData(), u8, 4);
    // Unsigned 8-bit becomes (x − 128) × 256: 128 → 0, 255 → 32512, 0 → −32768, 129 → 256.
    UniRef<UniWav> wide = UniRef<UniWav>::adopt(bytes.to16Bit());
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->getBitsPerSample(), 16);
    const int16_t* w = reinterpret_cast<int16_t*>(wide->getData());
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 32512);
    EXPECT_EQ(w[2], -32768);
    EXPECT_EQ(w[3], 256);

    // Formats they do not handle.
    UniWav three(4, 8000, 3, 16), stereo8(4, 8000, 2, 8), bits24(4, 8000, 1, 24), unknown(4, 8000, -1, 16);
    // For these formats the conversions return null rather than a new wav.
    EXPECT_EQ(three.toMono(), nullptr);
    EXPECT_EQ(stereo8.toMono(), nullptr);
    EXPECT_EQ(bits24.to16Bit(), nullptr);
    EXPECT_FALSE(unknown.isValid());
    EXPECT_EQ(unknown.toMono(), nullptr);
    // Zero samples make an invalid wav that has no buffer and converts to nothing.
    UniWav empty(0, 8000, 1, 16);
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.getBuffer(), nullptr);
    EXPECT_EQ(empty.getNumSamples(), 0);
    EXPECT_EQ(empty.to16Bit(), nullptr);
}

// A whole WAV producer of more than one 64 KiB block, and a bounded read.
TEST(UniWavTest, FromProducer) {
    std::string pcm;
    // 48000 stereo frames of 4 bytes make 192000 bytes, nearly three 64 KiB blocks.
    for (int i = 0; i < 48000; ++i) pcm += le16(uint16_t(i)) + le16(uint16_t(-i));
    const std::string file = riff(fmtChunk(1, 2, 48000, 16) + "data" + le32(uint32_t(pcm.size())) + pcm);
    ReaderMem mem(file.data(), int(file.size()));
    DecoderWAV w(&mem);
    // A limit of -1 reads until the producer ends.
    UniWav all(&w, -1);
    ASSERT_TRUE(all.isValid());
    EXPECT_EQ(all.getSampleRate(), 48000);
    EXPECT_EQ(all.getNumSamples(), 48000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(all.getData()), all.getDataSize()), pcm);
    UniBuffer* b = all.getBuffer();
    ASSERT_NE(b, nullptr);
    // getBuffer hands out a reference of its own, so the count is 2 and the caller must release
    // it.
    EXPECT_EQ(b->getRefCount(), 2);
    b->release();

    w.seek(0, 0);
    // After a seek to the start, a limit of 100 reads 100 frames, 400 bytes, which the clone
    // copies.
    UniWav some(&w, 100);
    EXPECT_EQ(some.getNumSamples(), 100);
    UniRef<UniWav> copy = UniRef<UniWav>::adopt(some.clone());
    EXPECT_EQ(copy->getDataSize(), 400);
    EXPECT_EQ(std::memcmp(copy->getData(), pcm.data(), 400), 0);
}

// ---- Resampler ----------------------------------------------------------------

TEST(AudioResamplerTest, OutputCounts) {
    struct Case {
        int in, out, count, want;
    } cases[] = {{8000, 16000, 160, 320}, {16000, 8000, 320, 160}, {16000, 8000, 321, 161},
                 {44100, 48000, 441, 480}, {48000, 16000, 1, 1},   {48000, 1000, 480, 10}};
    // Counts follow the rate ratio with any fraction rounded up. For example, 321 × 8000 / 16000 =
    // 160.5 gives 161, and 1 × 16000 / 48000 gives 1.
    for (const Case& c : cases) EXPECT_EQ(AudioResampler(c.in, c.out).getOutputSamples(c.count), c.want);

    AudioResampler bad(0, 8000);
    int16_t x[4] = {}, y[4];
    // A zero input rate makes resample fail with -1.
    EXPECT_EQ(bad.resample(x, y, 4), -1);
}

// Below 1/32 of the input rate samples are picked, not filtered.
TEST(AudioResamplerTest, PlainDecimation) {
    std::vector<int16_t> in(960);
    for (int i = 0; i < 960; ++i) in[i] = static_cast<int16_t>(i);
    // 48000 to 1000 is 1/48, below 1/32. Every 48th input is taken, so output i is input 48 × i.
    AudioResampler r(48000, 1000);
    int16_t out[20];
    ASSERT_EQ(r.resample(in.data(), out, 960), 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], i * 48);
}

// Blocks give the same stream as one call (history carries over), and the
// count over a stream stays within one of the exact ratio.
TEST(AudioResamplerTest, BlocksContinueTheStream) {
    const std::vector<int16_t> in = audio_probe::sine(44100, 1000, 44100, 12000);
    for (int block : {441, 100, 3000}) {
        AudioResampler whole(44100, 48000), parts(44100, 48000);
        std::vector<int16_t> a(whole.getOutputSamples(44100)), b;
        // The one-call result is the reference, and every split must reproduce it exactly. That
        // includes 3000, whose last block is only 2100 long.
        const int na = whole.resample(in.data(), a.data(), 44100);
        a.resize(na);
        for (int at = 0; at < 44100; at += block) {
            const int n = std::min(block, 44100 - at);
            std::vector<int16_t> o(parts.getOutputSamples(n));
            const int got = parts.resample(in.data() + at, o.data(), n);
            ASSERT_GE(got, 0);
            // Each block's output must fit in the size getOutputSamples gave for that block.
            ASSERT_LE(got, int(o.size()));
            b.insert(b.end(), o.begin(), o.begin() + got);
        }
        EXPECT_EQ(a, b) << "block " << block;
        // 44100 samples in give 48000 out, give or take one.
        EXPECT_NEAR(na, 48000, 1);
    }
}

// Against sox on a 1 kHz tone: the filters differ, so the bar is loose.
TEST(AudioResamplerTest, MatchesSoxOnATone) {
    TempDir dir;
    struct Case {
        int in, out, block;
    } cases[] = {{48000, 16000, 480}, {16000, 8000, 160}, {8000, 16000, 80}, {44100, 48000, 441}};
    for (const Case& c : cases) {
        const std::vector<int16_t> tone = audio_probe::sine(c.in, 1000, c.in, 16000);
        const std::string in = dir / "in.raw", out = dir / "out.raw";
        TempDir::write(in, std::string(reinterpret_cast<const char*>(tone.data()), tone.size() * 2));
        int code = -1;
        runCommand({"timeout", "30", "sox", "-t", "raw", "-r", std::to_string(c.in), "-e", "signed", "-b", "16", "-c",
                    "1", in, "-t", "raw", "-r", std::to_string(c.out), out},
                   &code);
        // Without a working sox the whole test is skipped.
        if (code != 0) GTEST_SKIP() << "sox is not usable here";
        const std::string s = readFile(out);
        std::vector<int16_t> theirs(s.size() / 2);
        std::memcpy(theirs.data(), s.data(), theirs.size() * 2);

        AudioResampler r(c.in, c.out);
        std::vector<int16_t> ours;
        // Feeds c.in samples in blocks that divide it evenly: 480, 160, 80 and 441.
        for (int at = 0; at < c.in; at += c.block) {
            std::vector<int16_t> o(r.getOutputSamples(c.block));
            const int got = r.resample(tone.data() + at, o.data(), c.block);
            ours.insert(ours.end(), o.begin(), o.begin() + got);
        }
        // Both come out as a clean 1 kHz tone of about the input's level (the
        // delays differ by a fraction of a sample, so each is fitted alone);
        // the start-up of the filters is skipped.
        double ampOurs = 0, ampTheirs = 0;
        const double snrOurs = audio_probe::toneSnrDb(ours, c.out / 10, c.out / 2, 1000, c.out, &ampOurs);
        const double snrTheirs = audio_probe::toneSnrDb(theirs, c.out / 10, c.out / 2, 1000, c.out, &ampTheirs);
        // Ours must be a tone above 40 dB, at most 30 dB worse than sox, within 6% of its level,
        // and within two samples of its length.
        EXPECT_GT(snrOurs, 40) << c.in << " -> " << c.out;
        EXPECT_GT(snrOurs, snrTheirs - 30) << c.in << " -> " << c.out;
        EXPECT_NEAR(ampOurs / ampTheirs, 1.0, 0.06) << c.in << " -> " << c.out;
        EXPECT_NEAR(int(ours.size()), int(theirs.size()), 2) << c.in << " -> " << c.out;
    }
}

// Full-scale input saturates instead of wrapping.
TEST(AudioResamplerTest, Saturates) {
    std::vector<int16_t> square(1600);
    // Half periods of 20 input samples: indexes 0 to 19 of each 40 are −32768, and 20 to 39 are
    // 32767.
    for (int i = 0; i < 1600; ++i) square[i] = (i / 20) % 2 ? 32767 : -32768;
    AudioResampler r(8000, 16000);
    std::vector<int16_t> out(r.getOutputSamples(1600));
    const int n = r.resample(square.data(), out.data(), 1600);
    // 8000 to 16000 doubles the 1600 samples to about 3200.
    ASSERT_GT(n, 3000);
    int top = 0, bottom = 0;
    // The first 100 outputs, where the filter starts up, are not checked.
    for (int i = 100; i < n; ++i) {
        top += out[i] == 32767;
        bottom += out[i] == -32768;
        // A wrap would flip the sign in the middle of a half period.
        const int phase = ((i - 32) / 2) % 40;
        // Phases 9 to 11 fall in the middle of a low half, where the output must stay negative.
        if (phase > 8 && phase < 12) {
            EXPECT_LT(out[i], 0) << i;
        }
    }
    // Both rails are reached, so values were clipped rather than scaled down.
    EXPECT_GT(top, 0);
    EXPECT_GT(bottom, 0);
}

}  // namespace
