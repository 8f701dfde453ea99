/*
 * Tests the capture stack. It checks the synthetic pattern's corners, background and frame-number
 * bits with and without row padding. It checks Y4M and raw NV12 file sources, including wrapping
 * back to the first frame and refusing a wrong size. It checks Y4M header parsing and truncated
 * frames, then a session that delivers frames to a delegate on the output's named queue thread.
 * The helpers read pixels back through the plane layout that PixelBuffer exposes.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "ios/platform/capture/CaptureDevice.h"
#include "ios/platform/capture/CaptureSession.h"
#include "ios/platform/capture/FrameSource.h"
#include "ios/platform/capture/PixelBuffer.h"

namespace {

using Yuv = SyntheticPatternSource::Yuv;

// Reads the Y sample at (x, y) and the CbCr pair covering it: the chroma row is y/2 and the pair
// starts at the even x, so (7, 3) reads chroma row 1 at byte 6.
Yuv at(const PixelBuffer& pb, int x, int y) {
    const int s = pb.bytesPerRow(0);
    const uint8_t* uv = pb.baseAddress(1) + (y / 2) * s + (x & ~1);
    return {pb.baseAddress(0)[y * s + x], uv[0], uv[1]};
}

// Compares all three components separately, each failure labelled with what.
void expectColour(const PixelBuffer& pb, int x, int y, Yuv want, const char* what) {
    const Yuv got = at(pb, x, y);
    EXPECT_EQ(got.y, want.y) << what;
    EXPECT_EQ(got.u, want.u) << what;
    EXPECT_EQ(got.v, want.v) << what;
}

// The frame number drawn along the middle row.
int counter(const PixelBuffer& pb) {
    // Reads kCounterBits cells of side k from left to right, the first being the most significant
    // bit; a cell is 1 when the Y at its centre equals white's.
    const int k = SyntheticPatternSource::cellSide(pb.width());
    const int x0 = ((pb.width() - SyntheticPatternSource::kCounterBits * k) / 2) & ~1;
    const int y0 = ((pb.height() - k) / 2) & ~1;
    int n = 0;
    for (int b = 0; b < SyntheticPatternSource::kCounterBits; ++b)
        n = n * 2 + (at(pb, x0 + b * k + k / 2, y0 + k / 2).y == SyntheticPatternSource::kWhite.y);
    return n;
}

TEST(CaptureSource, PatternShowsCornersAndTheFrameNumberAtAnyPadding) {
    // Stride 0 gives packed 352-byte rows; 384 adds 32 bytes of padding to every row.
    for (int stride : {0, 384}) {
        PixelBuffer pb(352, 288, stride);
        EXPECT_EQ(pb.bytesPerRow(0), stride ? 384 : 352);
        EXPECT_EQ(pb.pixelFormat(), PixelBuffer::kFormat420v);
        SyntheticPatternSource source;
        ASSERT_TRUE(source.render(pb, 1234));
        expectColour(pb, 0, 0, SyntheticPatternSource::kWhite, "top left");
        expectColour(pb, 351, 0, SyntheticPatternSource::kRed, "top right");
        expectColour(pb, 0, 287, SyntheticPatternSource::kGreen, "bottom left");
        expectColour(pb, 351, 287, SyntheticPatternSource::kBlue, "bottom right");
        expectColour(pb, 100, 60, SyntheticPatternSource::kGrey, "background");
        EXPECT_EQ(counter(pb), 1234);
        // The padding is never drawn on.
        if (stride) {
            // Byte 383 is the last padding byte of row 0 and must still hold the constructor's 16.
            EXPECT_EQ(pb.baseAddress(0)[383], 16);
        }
    }
}

// A Y4M file written by ffmpeg and a raw NV12 file both arrive as NV12,
// frame after frame, from the start again at the end.
TEST(CaptureSource, FilesFromFfmpegAndRawNV12) {
    // Skipped where ffmpeg cannot be found on the PATH.
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    // Three grey levels, one per frame, in 4:2:0.
    const std::string cmd = "timeout 30 ffmpeg -v error -y -f lavfi -i \"color=c=gray:s=64x48:r=3,format=yuv420p,"
                            "geq=lum='64+40*N':cb=100:cr=200\" -frames:v 3 -pix_fmt yuv420p '" +
                            (dir / "three.y4m") + "'";
    // The filter gives frame N a luma of 64+40N (64, 104, 144) with chroma 100 and 200; timeout
    // stops a hung ffmpeg after 30 seconds.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Y4MFileSource y4m(dir / "three.y4m");
    ASSERT_TRUE(y4m.isOpen());
    int w = 0, h = 0;
    ASSERT_TRUE(y4m.nativeSize(w, h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    // The destination is padded to 80 bytes per row, unlike the file's packed 64-byte rows.
    PixelBuffer pb(64, 48, 80);
    // Four renders of a three-frame file: the fourth (i = 3) wraps to frame 0 and reads 64 again;
    // a tolerance of 1 allows for rounding.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(y4m.render(pb, i));
        EXPECT_NEAR(at(pb, 10, 10).y, 64 + 40 * (i % 3), 1) << i;
        EXPECT_NEAR(at(pb, 10, 10).u, 100, 1);
        EXPECT_NEAR(at(pb, 10, 10).v, 200, 1);
    }
    // A buffer of another size is refused rather than scaled.
    PixelBuffer wrong(32, 48);
    EXPECT_FALSE(y4m.render(wrong, 0));

    std::string raw;
    // Two raw 8x4 frames, each 32 Y bytes of 50+f followed by 16 CbCr bytes of 120+f.
    for (int f = 0; f < 2; ++f) {
        raw += std::string(8 * 4, char(50 + f));
        raw += std::string(8 * 2, char(120 + f));
    }
    TempDir::write(dir / "two.nv12", raw);
    RawNV12FileSource nv12(dir / "two.nv12", 8, 4);
    ASSERT_TRUE(nv12.isOpen());
    PixelBuffer small(8, 4, 16);
    // Three renders of two frames, so the third repeats frame 0.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(nv12.render(small, i));
        EXPECT_EQ(at(small, 7, 3).y, 50 + i % 2);
        EXPECT_EQ(at(small, 7, 3).v, 120 + i % 2);
    }
    EXPECT_FALSE(RawNV12FileSource(dir / "missing", 8, 4).isOpen());
    // The same file does not open with an odd width.
    EXPECT_FALSE(RawNV12FileSource(dir / "two.nv12", 7, 4).isOpen());
}

TEST(CaptureSource, Y4MHeads) {
    // Each header either parses to the given size or fails; a non-4:2:0 colour space, an odd,
    // over-large, negative, empty, missing or overflowing width, a wrong magic word and an empty
    // line all fail.
    const struct {
        const char* line;
        bool ok;
        int w, h;
    } cases[] = {
        {"YUV4MPEG2 W352 H288 F30:1 Ip A1:1 C420jpeg", true, 352, 288},
        {"YUV4MPEG2 W64 H48", true, 64, 48},
        {"YUV4MPEG2 C420mpeg2 XYSCSS=420MPEG2 W2 H2", true, 2, 2},
        {"YUV4MPEG2 W352 H288 C444", false, 0, 0},
        {"YUV4MPEG2 W353 H288", false, 0, 0},
        {"YUV4MPEG2 W8194 H2", false, 0, 0},
        {"YUV4MPEG2 W-2 H2", false, 0, 0},
        {"YUV4MPEG2 W H2", false, 0, 0},
        {"YUV4MPEG2 H288", false, 0, 0},
        {"YUV4MPEG2 W99999999999 H2", false, 0, 0},
        {"YUV4MPEG W2 H2", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        Y4MHeader h;
        EXPECT_EQ(Y4MHeader::parse(c.line, h), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(h.width, c.w) << c.line;
            EXPECT_EQ(h.height, c.h) << c.line;
        }
    }
    // A truncated frame is never delivered half read.
    std::string data = "YUV4MPEG2 W4 H2\nFRAME\n" + std::string(5, 'x');
    // The header promises a 4x2 frame of 12 bytes (8 Y, 4 CbCr), but only 5 follow, so render must
    // fail.
    Y4MFileSource cut(fmemopen(data.data(), data.size(), "rb"));
    ASSERT_TRUE(cut.isOpen());
    PixelBuffer pb(4, 2);
    EXPECT_FALSE(cut.render(pb, 0));
}

// A delegate that records each frame's counter, a packed size key and the name of its calling
// thread, under a mutex, because it runs on the output's queue thread.
struct Recorder : SampleBufferDelegate {
    std::mutex mutex;
    std::vector<int> numbers;
    std::vector<int> strides;
    std::string thread;
    std::atomic<int> count{0};
    void captureOutput(VideoDataOutput&, PixelBuffer& pb) override {
        std::lock_guard lock(mutex);
        numbers.push_back(counter(pb));
        // Packs stride, width and whether the height is 288 into one int: 384, 352 and true give
        // 3843521.
        strides.push_back(pb.bytesPerRow(0) * 10000 + pb.width() * 10 + (pb.height() == 288));
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread = name;
        ++count;
    }
};

TEST(CaptureSession, RunsTheCameraOnTheOutputsSerialThread) {
    CaptureDevice::Config cfg;
    cfg.position = CaptureDevice::POSITION_BACK;
    cfg.ranges = {FrameRateRange::of(1, 200)};
    auto cam = std::make_shared<CaptureDevice>(cfg);
    CaptureSession session;
    auto input = CaptureDeviceInput::create(cam);
    ASSERT_TRUE(session.addInput(input));
    EXPECT_FALSE(session.canAddInput(input));
    auto output = std::make_shared<VideoDataOutput>();
    EXPECT_TRUE(output->videoSettings().empty());
    // Setting this other pixel format is refused.
    EXPECT_FALSE(output->setPixelFormat(0x79343230));
    output->setBytesPerRow(384);
    Recorder rec;
    output->setSampleBufferDelegate(&rec, "test.capture.queue");
    ASSERT_TRUE(session.addOutput(output));
    EXPECT_FALSE(session.addOutput(std::make_shared<VideoDataOutput>()));
    ASSERT_TRUE(session.setSessionPreset(CapturePreset::k352x288));
    EXPECT_EQ(output->videoSettings()["Width"], 352);
    EXPECT_EQ(output->videoSettings()["Height"], 288);
    EXPECT_FALSE(session.setSessionPreset("photo"));

    session.startRunning();
    EXPECT_TRUE(session.isRunning());
    ASSERT_TRUE(waitFor([&] { return rec.count >= 3; }));
    session.stopRunning();
    EXPECT_FALSE(session.isRunning());
    std::lock_guard lock(rec.mutex);
    // The queue name is cut to 15 characters, because Linux thread names hold at most 15 bytes
    // plus the terminator.
    EXPECT_EQ(rec.thread, "test.capture.qu");
    // Frames must arrive numbered 0, 1, 2 and so on, in order, each 352x288 with a row stride of
    // 384.
    for (size_t i = 0; i < rec.numbers.size(); ++i) {
        EXPECT_EQ(rec.numbers[i], int(i));
        EXPECT_EQ(rec.strides[i], 384 * 10000 + 3520 + 1);
    }
}

TEST(CaptureSession, PresetsAndInputsFollowTheCamera) {
    CaptureDevice::Config cfg;
    cfg.presets = {CapturePreset::kMedium};
    auto medium = std::make_shared<CaptureDevice>(cfg);
    CaptureSession session;
    ASSERT_TRUE(session.setSessionPreset(CapturePreset::k352x288));
    auto input = CaptureDeviceInput::create(medium);
    // A camera offering only the medium preset cannot join a session set to 352x288; once the
    // session is switched to medium, it can join, and 352x288 is then refused.
    EXPECT_FALSE(session.canAddInput(input));
    ASSERT_TRUE(session.setSessionPreset(CapturePreset::kMedium));
    ASSERT_TRUE(session.addInput(input));
    EXPECT_FALSE(session.canSetSessionPreset(CapturePreset::k352x288));
    int w = 0, h = 0;
    session.frameSize(w, h);
    // The medium preset gives 480x360 here.
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 360);

    // Config flags make input creation and locking fail, so that those refusals can be checked.
    cfg.inputCreatable = false;
    EXPECT_FALSE(CaptureDeviceInput::create(std::make_shared<CaptureDevice>(cfg)));
    cfg.lockable = false;
    CaptureDevice unlockable(cfg);
    EXPECT_FALSE(unlockable.lockForConfiguration());
    EXPECT_FALSE(unlockable.setActiveFrameDurations(1, 1));

    // Two pattern cameras until a test sets others.
    CaptureDevice::resetDevices();
    // After a reset, the default list holds front then back, and only the back camera is checked
    // for a torch.
    const auto devices = CaptureDevice::devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->position(), CaptureDevice::POSITION_FRONT);
    EXPECT_EQ(devices[1]->position(), CaptureDevice::POSITION_BACK);
    EXPECT_TRUE(devices[1]->hasTorch());
}

}  // namespace
