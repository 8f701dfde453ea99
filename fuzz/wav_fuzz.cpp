// The WAV reader over a file image (seekable) and over a stream, then the
// whole sound into memory and its conversions.
#include <cstring>

#include "base/streams/MemStream.h"
#include "codec/audio/DecoderWAV.h"
#include "codec/audio/UniWav.h"
#include "fuzz/FuzzSupport.h"

namespace {

// A source that cannot seek, as a network stream.
class StreamReader : public Reader {
public:
    // Serves the bytes in order from an offset that only grows, with no way to go back.
    StreamReader(const uint8_t* data, int length) : m_data(data), m_length(length) {}
    int read(void* buffer, int length) override {
        // Takes the smaller of the request and what is left; a 1024-byte request with 300 bytes
        // left copies 300.
        const int n = length < m_length - m_at ? length : m_length - m_at;
        // At the end, or for a zero or negative request, returns END_OF_FILE rather than 0.
        if (n <= 0) return END_OF_FILE;
        std::memcpy(buffer, m_data + m_at, n);
        m_at += n;
        return n;
    }

private:
    const uint8_t* m_data;
    int m_length;
    int m_at = 0;
};

// Only the seekable source gets the seeks and the whole-sound conversions; the stream gets the
// header parse and the sequential read.
void exercise(Reader* source, bool seekable) {
    DecoderWAV* wav = new DecoderWAV(source);
    if (wav->getLastError() == 0) {
        fuzz::check(wav->getSize() >= 0, "size");
        uint8_t buf[1024];
        int64_t total = 0;
        int r;
        while ((r = wav->read(buf, sizeof buf)) > 0) total += r;
        // The sum of the sequential reads must not pass the sample size the header gave.
        fuzz::check(total <= wav->getSize(), "read past the samples");
        if (seekable) {
            fuzz::check(wav->seek(0, 0) == 0, "seek to start");
            // These seeks, with other origins and edge offsets, only have to run without fault;
            // their results are not checked.
            wav->seek(wav->getSize() / 2, 0);
            wav->seek(-1, 1);
            wav->seek(1, 2);
            UniWav* sound = new UniWav(wav, -1);
            if (UniWav* m = sound->toMono()) m->release();
            if (UniWav* w = sound->to16Bit()) w->release();
            sound->release();
        }
    }
    // The decoder is released on both paths; the caller releases the source after this returns.
    wav->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs over 1 MiB are skipped, which also keeps the size within the int the readers take.
    if (size > 1 << 20) return 0;
    const int length = static_cast<int>(size);
    ReaderMem* mem = new ReaderMem(data, length);
    exercise(mem, true);
    mem->release();
    StreamReader* stream = new StreamReader(data, length);
    exercise(stream, false);
    stream->release();
    return 0;
}
