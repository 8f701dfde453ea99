// Two vorlixd with test-pattern cameras and different tones call each
// other; A records a stretch of the call. The recording's files are read
// back as a player would: a python3 reader takes the RTP packets out of
// the ZID files, ffmpeg decodes B's H.264 pictures and B's audio.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "engine/tests/support/PatternPicture.h"
#include "engine/tests/support/TwoEngines.h"
#include "engine/tests/support/VorlixdEngine.h"
#include "net/tests/support/tls_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kReader = VORLIX_TEST_DATA "/../support/zid_reader.py";
constexpr int kToneA = 600;
constexpr int kToneB = 1000;

int64_t sizeOf(const std::string& path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? -1 : int64_t(n);
}

std::string run(const std::vector<std::string>& args, int& code) {
    code = -1;
    return tls_test::runCommand(args, &code);
}

// The reader's summary of a ZID file: the recorder tags and the count of
// records per format code, as JSON text.
std::string summary(const std::string& file) {
    int code;
    std::string out = run({"timeout", "60", "/usr/bin/python3", kReader, "summary", file}, code);
    return code == 0 ? out : "failed: " + out;
}

struct RecordingCall : TwoEngines {
    void SetUp() override {
        startPair({"--tone", std::to_string(kToneA), "--control", dir / "a.ctl"}, {"--tone", std::to_string(kToneB)});
    }
    void TearDown() override { stopPair("VORLIX_KEEP_RECORDING"); }
    bool control(const std::string& line, int n = 1) {
        std::ofstream(dir / "a.ctl") << line << "\n";
        return a.child.waitOutput("\"command\":\"record\",\"ok\":true", 20000, n);
    }
    bool aLogHas(const std::string& text, int ms = 10000) {
        return waitFor([&] { return readFile(dir / "a.log").find(text) != std::string::npos; }, ms);
    }
    // The main files of A's recordings.
    std::vector<std::string> recordings() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(std::string(dir / "a")))
            if (e.path().extension() == ".rec") out.push_back(e.path().string());
        return out;
    }
};

TEST_F(RecordingCall, RecordsBothDirectionsOfAudioAndVideoIntoPlayableFiles) {
    for (Engine* e : {&a, &b}) {
        ASSERT_TRUE(e->waitEvent("CALL_EVENT_STATE_CONNECTED")) << e->child.output();
        ASSERT_TRUE(e->waitEvent("CALL_EVENT_VIDEO_TX")) << e->child.output();
        ASSERT_TRUE(e->waitEvent("CALL_EVENT_VIDEO_RX")) << e->child.output();
    }
    ASSERT_TRUE(aLogHas("MediumHandler_VIDEO: Video decoder resolution changed to ", 30000));

    ASSERT_TRUE(control("record 1"));
    ASSERT_TRUE(aLogHas(": Call recording started for \""));
    ASSERT_EQ(recordings().size(), 1u);
    const std::string main = recordings()[0];
    const std::string base = main.substr(0, main.size() - 4);
    // About four seconds of both media, in both directions.
    EXPECT_TRUE(waitFor(
        [&] {
            return sizeOf(base + "_AI.zid") > 30000 && sizeOf(base + "_AO.zid") > 30000 &&
                   sizeOf(base + "_VI.zid") > 60000 && sizeOf(base + "_VO.zid") > 60000;
        },
        30000));
    ASSERT_TRUE(control("record 0", 2));
    ASSERT_TRUE(aLogHas(": Call recording stopped for \""));

    // The key file: the call's parties and both dates.
    const std::string key = readFile(main);
    for (const char* field : {"id", "name", "start_date", "end_date", "local_party", "remote_party"})
        EXPECT_NE(key.find(std::string(field) + " = "), std::string::npos) << field << " in\n" << key;
    EXPECT_NE(key.find("sip:b@127.0.0.1"), std::string::npos) << key;
    EXPECT_EQ(fs::status(main).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Nothing flowed on the presentation streams.
    EXPECT_LT(sizeOf(base + "_VH239I.zid"), 0);
    EXPECT_LT(sizeOf(base + "_VH239O.zid"), 0);

    std::string audioCode;
    for (const char* s : {"_AI", "_AO", "_VI", "_VO"}) {
        SCOPED_TRACE(s);
        const std::string text = summary(base + s + ".zid");
        EXPECT_NE(text.find("\"tags\": [\"VORL\"]"), std::string::npos) << text;
        if (s[1] == 'V') {
            EXPECT_NE(text.find("\"H264\""), std::string::npos) << text;
        } else {
            for (const char* code : {"G71U", "G71A", "G722"})
                if (text.find(std::string("\"") + code + "\"") != std::string::npos) audioCode = code;
            EXPECT_FALSE(audioCode.empty()) << text;
        }
    }

    // B's pictures, as A received them, decode to B's test pattern.
    int code;
    run({"timeout", "60", "/usr/bin/python3", kReader, "h264", base + "_VI.zid", dir / "vi.264"}, code);
    ASSERT_EQ(code, 0);
    const std::string decoded = run({"timeout", "60", "ffmpeg", "-loglevel", "error", "-y", "-i", dir / "vi.264",
                                     "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", dir / "vi.y4m"},
                                    code);
    ASSERT_EQ(code, 0) << decoded;
    Picture p;
    ASSERT_TRUE(p.read(dir / "vi.y4m", true));
    // Four seconds may hold only the ramp's first, lowest-rate pictures (as
    // at the start of a video call): far from noise, short of a clean copy.
    EXPECT_GT(barsPsnr(p), 20.0) << p.w << "x" << p.h;

    // B's tone, as A received it.
    ASSERT_FALSE(audioCode.empty());
    run({"timeout", "60", "/usr/bin/python3", kReader, "payload", base + "_AI.zid", audioCode, dir / "ai.raw"}, code);
    ASSERT_EQ(code, 0);
    const std::string format = audioCode == "G71U" ? "mulaw" : audioCode == "G71A" ? "alaw" : "g722";
    std::vector<std::string> args = {"timeout", "60", "ffmpeg", "-loglevel", "error", "-y", "-f", format};
    if (format != "g722") args.insert(args.end(), {"-ar", "8000"});
    args.insert(args.end(), {"-i", dir / "ai.raw", "-ar", std::to_string(kSpeakerRate), "-ac", "1", "-f", "s16le",
                             dir / "ai.pcm"});
    const std::string audio = run(args, code);
    ASSERT_EQ(code, 0) << audio;
    const std::string pcm = readFile(dir / "ai.pcm");
    std::vector<int16_t> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    EXPECT_GE(toneSeconds(samples, kToneB, kToneA), 2.0) << samples.size() << " samples of " << audioCode;
}

}  // namespace
