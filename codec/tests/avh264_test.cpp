// The FFmpeg H.264 decoder's logic: start, sync, restarts and SEI.
#include <gtest/gtest.h>

#include "base/MemStream.h"
#include "base/UniLogger.h"
#include "base/UniRef.h"
#include "codec/DecoderAVH264_Logic.h"
#include "media/picture/PixelFormat.h"
#include "media/picture/UniImgBuffer.h"
#include "support/h264_streams.h"

using namespace h264_test;

TEST(DecoderAVH264LogicTest, Smoke) {
    std::vector<Bytes> pics;
    Bytes stream = encodeStream(352, 288, 10, 512000, &pics);
    ASSERT_FALSE(stream.empty());
    UniRef<ReaderMem> src(new ReaderMem(stream.data(), int(stream.size())));
    DecoderAVH264_Logic logic(UniLogger::getLogger("Decoder.H264"), "Decoder_H264_Vorlix_AVCodec", src.get());
    UniRef<UniImgBuffer> buf(new UniImgBuffer());
    EXPECT_EQ(logic.decode(buf.get(), PixelFormat::I420), -7);
    int pictures = 0;
    for (int i = 0; i < 100; ++i) {
        int r = logic.decode(buf.get(), PixelFormat::I420);
        if (r == 1) {
            EXPECT_GT(psnr(buf->getData(), pics[pictures].data(), 352 * 288), 30.0);
            ++pictures;
        }
        if (r < 0) { printf("r=%d after %d\n", r, pictures); break; }
    }
    EXPECT_GE(pictures, 8);
}
