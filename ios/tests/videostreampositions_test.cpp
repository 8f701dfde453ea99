// The table of the in-call pictures' positions: its first state, the shown
// answers, the stream-to-record mapping and the mirroring rules.
#include "ios/composer/VideoStreamPositions.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using VSP = VideoStreamPositions;

// Each of the four threads writes only its own slot, captured by index, so there is no race on the
// vector; joining before the checks makes their writes visible.
TEST(VideoStreamPositions, StartsDisabledWithEveryPictureShownAndOneSharedBlock) {
    // Several first callers at once get one block.
    std::vector<StreamPosition*> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = VSP::getInstance(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, VSP::getInstance());

    // A fresh record is disabled and hidden with zero geometry, yet isShown still reports its
    // picture as shown, because only an enabled record can hide it.
    for (int r = 0; r < VSP::kRecords; ++r) {
        const StreamPosition& p = VSP::getInstance()[r];
        EXPECT_FALSE(p.enabled || p.shown || p.flipX || p.flipY || p.drawBorder) << r;
        EXPECT_EQ(p.x + p.y + p.width + p.height, 0.0f) << r;
        EXPECT_EQ(p.keepAspectMode, 1) << r;
        EXPECT_TRUE(VSP::isShown(static_cast<VSP::Record>(r))) << r;
    }
    VSP::Placement out;
    // Streams 0 to 2 cover all three records, so with none enabled no stream gets a placement.
    for (int stream = 0; stream < 3; ++stream) EXPECT_FALSE(VSP::placementForStream(stream, out)) << stream;
}

TEST(VideoStreamPositions, AnEnabledRecordDecidesShownAndPlacementOfItsStream) {
    StreamPosition* table = VSP::getInstance();
    // Stream 0 (remote) reads record 1, 1 (presentation) record 2, 2 and
    // anything else (local) record 0.
    EXPECT_EQ(VSP::recordForStream(0), VSP::REMOTE);
    EXPECT_EQ(VSP::recordForStream(1), VSP::PRESENTATION);
    EXPECT_EQ(VSP::recordForStream(2), VSP::LOCAL);
    EXPECT_EQ(VSP::recordForStream(7), VSP::LOCAL);
    EXPECT_EQ(VSP::recordForStream(-1), VSP::LOCAL);

    // The fields in order are enabled, shown, flipX, flipY, x, y, width, height, drawBorder and
    // keepAspectMode; mode 0 is used here to test the fill case.
    table[VSP::REMOTE] = StreamPosition{true, false, false, false, 1, 2, 3, 4, true, 0};
    EXPECT_FALSE(VSP::isShown(VSP::REMOTE)) << "enabled and not shown";
    EXPECT_TRUE(VSP::isShown(VSP::LOCAL));
    VSP::Placement out;
    ASSERT_TRUE(VSP::placementForStream(0, out));
    EXPECT_EQ(out.x, 1);
    EXPECT_EQ(out.height, 4);
    EXPECT_TRUE(out.border);
    EXPECT_FALSE(out.keepAspect) << "any mode but 1 fills and crops";
    // Stream 1 reads the PRESENTATION record, which is still disabled.
    EXPECT_FALSE(VSP::placementForStream(1, out));
    // Puts the shared record back to its first state so later tests still see it.
    table[VSP::REMOTE] = StreamPosition{};
}

TEST(VideoStreamPositions, MirroringKeepsTheRectangleInPlace) {
    struct Case {
        bool flipX, flipY;
        float x, y, width, height;
    };
    // Mirroring X moves x to 10 + 100 = 110 and makes width -100, so the picture still spans 10 to
    // 110; Y works the same way, 20 + 50 = 70 with height -50.
    const Case cases[] = {
        {false, false, 10, 20, 100, 50},
        {true, false, 110, 20, -100, 50},
        {false, true, 10, 70, 100, -50},
        {true, true, 110, 70, -100, -50},
    };
    for (const Case& c : cases) {
        StreamPosition p;
        p.enabled = true;
        p.x = 10;
        p.y = 20;
        p.width = 100;
        p.height = 50;
        p.flipX = c.flipX;
        p.flipY = c.flipY;
        // The record's keepAspectMode keeps its default of 1, which is why keepAspect is expected.
        VSP::Placement r = VSP::placement(p);
        EXPECT_EQ(r.x, c.x) << c.flipX << c.flipY;
        EXPECT_EQ(r.y, c.y) << c.flipX << c.flipY;
        EXPECT_EQ(r.width, c.width) << c.flipX << c.flipY;
        EXPECT_EQ(r.height, c.height) << c.flipX << c.flipY;
        EXPECT_TRUE(r.keepAspect);
    }
}

}  // namespace
