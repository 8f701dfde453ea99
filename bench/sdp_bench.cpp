// SDP parse and write: our session description beside libosip2's SDP parser
// (sdp_message_parse, then sdp_message_to_str) over the same texts: a 1.5 KB
// offer with audio, video, presentation and H.224 sections, and a 300-byte
// audio offer. A third case parses an offer whose lines arrive out of order,
// where every line is inserted into the middle of the list.
#include <benchmark/benchmark.h>

#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <string>

#include "sdp/SDPDescSession.h"

namespace {

// The session level and four m= sections, every line ending in CRLF; reversedSections finds its
// line breaks by that CRLF.
const char* const kLargeOffer =
    "v=0\r\n"
    "o=- 1818362551 1 IN IP4 192.0.2.10\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.10\r\n"
    "b=AS:2048\r\n"
    "t=0 0\r\n"
    "a=fingerprint:SHA-256 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB:4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E\r\n"
    "m=audio 50000 RTP/SAVP 9 0 8 101\r\n"
    "a=rtpmap:9 G722/8000\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^31\r\n"
    "a=setup:actpass\r\n"
    "a=sendrecv\r\n"
    "m=video 50002 RTP/SAVPF 97 34\r\n"
    "b=TIAS:1920000\r\n"
    "a=rtpmap:97 H264/90000\r\n"
    "a=fmtp:97 profile-level-id=42e01f;packetization-mode=1;max-mbps=108000;max-fs=3600\r\n"
    "a=rtpmap:34 H263/90000\r\n"
    "a=fmtp:34 CIF=1;QCIF=1\r\n"
    "a=rtcp-fb:* nack\r\n"
    "a=rtcp-fb:* nack pli\r\n"
    "a=rtcp-fb:* ccm fir\r\n"
    "a=rtcp-fb:* ccm tmmbr\r\n"
    "a=tcap:1 RTP/SAVPF RTP/AVPF\r\n"
    "a=pcfg:1 t=1\r\n"
    "a=content:main\r\n"
    "a=label:11\r\n"
    "a=sendrecv\r\n"
    "m=video 50004 RTP/SAVPF 97\r\n"
    "b=TIAS:1024000\r\n"
    "a=rtpmap:97 H264/90000\r\n"
    "a=fmtp:97 profile-level-id=42e01f;packetization-mode=1\r\n"
    "a=rtcp-fb:* ccm fir\r\n"
    "a=content:slides\r\n"
    "a=label:12\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj\r\n"
    "a=sendrecv\r\n"
    "m=application 50006 RTP/SAVP 100\r\n"
    "a=rtpmap:100 H224/4800\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj\r\n"
    "a=sendrecv\r\n";

// One audio m= section under five session lines, every line ending in CRLF.
const char* const kAudioOffer =
    "v=0\r\n"
    "o=- 3724394400 3724394400 IN IP4 192.0.2.20\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.20\r\n"
    "t=0 0\r\n"
    "m=audio 40000 RTP/AVP 0 8 9 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:9 G722/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-16\r\n"
    "a=ptime:20\r\n"
    "a=sendrecv\r\n";

// Every section written attributes first, so that each later c=, b= or
// i= line goes into the middle of its level.
std::string reversedSections(const std::string& text) {
    // out collects finished levels; section holds the lines of the level being read, either the
    // session header or one m= section, until flush writes them out reversed.
    std::string out, section;
    // Walks section backwards one CRLF-ended line at a time and appends each line, so the order
    // flips, except that the m= line goes back to the front; an empty section adds nothing.
    auto flush = [&] {
        std::string reversed;
        size_t end = section.size();
        while (end > 0) {
            // end sits just past a line's CRLF, so searching from end - 3, the line's last
            // character, finds the CRLF that closes the previous line. For v=0 CRLF s=- CRLF (10
            // bytes), end 10 searches from 7, finds 3 and takes s=- from 5; end 5 searches from 2,
            // finds none and takes v=0 from 0.
            size_t start = section.rfind("\r\n", end - 3);
            start = start == std::string::npos ? 0 : start + 2;
            const std::string line = section.substr(start, end - start);
            // The session level has no m= line, so it comes out wholly reversed with v= last; in a
            // section m=audio, a=rtpmap:9, a=rtpmap:0 it comes out as m=audio, a=rtpmap:0,
            // a=rtpmap:9.
            if (line.compare(0, 2, "m=") == 0) reversed = line + reversed;
            else reversed += line;
            end = start;
        }
        out += reversed;
        section.clear();
    };
    size_t pos = 0;
    while (pos < text.size()) {
        // Every line, the last one included, must end in CRLF, as both offers do.
        size_t nl = text.find("\r\n", pos) + 2;
        const std::string line = text.substr(pos, nl - pos);
        // An m= line closes the level before it; the first m= line writes out the session lines.
        if (line.compare(0, 2, "m=") == 0) flush();
        section += line;
        pos = nl;
    }
    // Writes the last m= section, which no later m= line closes.
    flush();
    return out;
}

// Converts the text once, outside the timed loop; each iteration times a fresh session that is
// parsed, written back and released.
void runOwn(benchmark::State& state, const std::string& text) {
    const UniStr input(text);
    for (auto _ : state) {
        SDPDescSession* d = new SDPDescSession();
        d->parse(input);
        UniStr out = d->toString();
        benchmark::DoNotOptimize(out.c_str());
        d->release();
    }
    // Throughput counts input bytes; the out-of-order text holds the same lines as the large
    // offer, so it has the same size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void runOsip(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        sdp_message_t* sdp = nullptr;
        sdp_message_init(&sdp);
        // A text libosip2 rejects ends the run with an error instead of a timing, after the
        // message is freed.
        if (sdp_message_parse(sdp, text.c_str()) != 0) {
            state.SkipWithError("libosip2 refused the text");
            sdp_message_free(sdp);
            return;
        }
        char* out = nullptr;
        sdp_message_to_str(sdp, &out);
        benchmark::DoNotOptimize(out);
        osip_free(out);
        sdp_message_free(sdp);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_SdpLarge_Own(benchmark::State& state) { runOwn(state, kLargeOffer); }
void BM_SdpLarge_Osip(benchmark::State& state) { runOsip(state, kLargeOffer); }
void BM_SdpAudio_Own(benchmark::State& state) { runOwn(state, kAudioOffer); }
void BM_SdpAudio_Osip(benchmark::State& state) { runOsip(state, kAudioOffer); }
// The reordered text is built outside the timed loop, and only our parser runs this case.
void BM_SdpLargeOutOfOrder_Own(benchmark::State& state) { runOwn(state, reversedSections(kLargeOffer)); }

}  // namespace

BENCHMARK(BM_SdpLarge_Own);
BENCHMARK(BM_SdpLarge_Osip);
BENCHMARK(BM_SdpAudio_Own);
BENCHMARK(BM_SdpAudio_Osip);
BENCHMARK(BM_SdpLargeOutOfOrder_Own);
