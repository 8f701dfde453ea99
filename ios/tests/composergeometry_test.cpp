// The composer's layout as tables: where each picture goes in every
// orientation and connection state, and how fit, crop and the frame move it.
#include <gtest/gtest.h>

#include "ios/composer/ComposerGeometry.h"
#include "ios/tests/support/ScreenAnswers.h"

using namespace composer_geometry;

namespace {

constexpr Point kPortrait{320.0f, 480.0f};
constexpr Point kLandscape{480.0f, 320.0f};
constexpr float k43 = 4.0f / 3.0f;

constexpr auto screen = screenAnswers;

void expectRect(const StreamRect& r, float x, float y, float w, float h, bool border, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(r.x, x, 1e-3);
    EXPECT_NEAR(r.y, y, 1e-3);
    EXPECT_NEAR(r.width, w, 1e-3);
    EXPECT_NEAR(r.height, h, 1e-3);
    EXPECT_EQ(r.border, border);
}

}  // namespace

TEST(ComposerGeometry, RectanglesForEveryStateAndOrientation) {
    const std::array<double, 4> portraitPip{0, 240, 320, 240};
    const std::array<double, 4> landscapePip{330, 200, 140, 110};
    struct Case {
        const char* what;
        int index;
        bool connected;
        Point view;
        ScreenAnswers answers;
        float aspect;
        StreamRect want;
    };
    const Case cases[] = {
        // Before connection the local picture has the whole view, the others nothing.
        {"not connected local", kLocal, false, kPortrait, screen(1, true, portraitPip), k43, {0, 0, 320, 480}},
        {"not connected remote", kRemote, false, kPortrait, screen(1, true, portraitPip), k43, {0, 0, 0, 0}},
        {"not connected presentation", kPresentation, false, kLandscape, screen(3, true, landscapePip), k43,
         {0, 0, 0, 0}},
        // Portrait: the upper half; left-aligned with the PiP, centred without.
        {"portrait remote pip", kRemote, true, kPortrait, screen(1, true, portraitPip), k43, {0, 0, 320, 240}},
        {"upside down remote no pip", kRemote, true, kPortrait, screen(2, false, portraitPip), k43,
         {0, 120, 320, 240}},
        {"portrait presentation", kPresentation, true, kPortrait, screen(1, true, portraitPip), 2.0f,
         {0, 0, 320, 240}},
        {"portrait pip has no frame", kLocal, true, kPortrait, screen(1, true, portraitPip), k43,
         {0, 240, 320, 240, false}},
        // Landscape: full height at the picture's aspect; left with the PiP, centred without.
        {"landscape remote pip", kRemote, true, kLandscape, screen(3, true, landscapePip), k43,
         {0, 0, 426.6667f, 320}},
        {"landscape remote no pip", kRemote, true, kLandscape, screen(4, false, landscapePip), k43,
         {26.6667f, 0, 426.6667f, 320}},
        {"landscape wide picture capped at view width", kRemote, true, kLandscape, screen(3, false, landscapePip),
         2.0f, {0, 0, 480, 320}},
        {"landscape pip framed", kLocal, true, kLandscape, screen(3, true, landscapePip), k43,
         {330, 200, 140, 110, true}},
        // Flat or unknown orientations take the landscape rules.
        {"flat pip framed", kLocal, true, kLandscape, screen(5, true, landscapePip), k43, {330, 200, 140, 110, true}},
        {"unknown remote", kRemote, true, kLandscape, screen(0, true, landscapePip), 1.0f, {0, 0, 320, 320}},
    };
    for (const Case& c : cases) {
        const StreamRect r = computeStreamRect(c.index, c.connected, c.view, c.answers, c.aspect);
        expectRect(r, c.want.x, c.want.y, c.want.width, c.want.height, c.want.border, c.what);
        EXPECT_TRUE(r.keepAspect) << c.what;
    }
}

TEST(ComposerGeometry, StreamPositionsRecordDecidesAlone) {
    const StreamRect record{110, 20, -100, 50, true, false};
    for (bool connected : {false, true}) {
        const StreamRect r =
            computeStreamRect(kRemote, connected, kPortrait, screen(1, true, {0, 240, 320, 240}), k43, record);
        expectRect(r, 110, 20, -100, 50, true, "record");
        EXPECT_FALSE(r.keepAspect);
    }
}

TEST(ComposerGeometry, FitCentresAndKeepsMirroring) {
    struct Case {
        const char* what;
        StreamRect in;
        float aspect;
        StreamRect want;
    };
    const Case cases[] = {
        {"wide rect, narrow picture", {0, 0, 200, 100}, 1.0f, {50, 0, 100, 100}},
        {"tall rect, wide picture", {0, 0, 100, 200}, 2.0f, {0, 75, 100, 50}},
        {"exact", {10, 10, 160, 120}, k43, {10, 10, 160, 120}},
        {"mirrored left to right", {110, 0, -100, 100}, 0.5f, {85, 0, -50, 100}},
        {"mirrored top to bottom", {0, 200, 100, -200}, 2.0f, {0, 125, 100, -50}},
        // A wide picture in the landscape view is letterboxed vertically.
        {"letterbox", {0, 0, 480, 320}, 2.0f, {0, 40, 480, 240}},
    };
    for (const Case& c : cases) {
        StreamRect r = c.in;
        fitAspect(r, c.aspect);
        expectRect(r, c.want.x, c.want.y, c.want.width, c.want.height, false, c.what);
    }
}

TEST(ComposerGeometry, CropShowsTheMiddleOfThePicture) {
    // 640 x 480 in 2048 x 2048 planes.
    const float wr = 0.3125f, hr = 0.234375f;
    const Quad slot{Point{0, 0}, Point{0, hr}, Point{wr, hr}, Point{wr, 0}};

    Quad wide = slot;  // a 2:1 rectangle cuts a third of the height away
    cropTexCoords(wide, 200, 100, k43);
    EXPECT_NEAR(wide[0].y, hr / 6, 1e-6);
    EXPECT_NEAR(wide[1].y, hr * 5 / 6, 1e-6);
    EXPECT_FLOAT_EQ(wide[2].x, wr);

    Quad tall = slot;  // a square one cuts a quarter of the width away
    cropTexCoords(tall, 100, 100, k43);
    EXPECT_NEAR(tall[0].x, wr / 8, 1e-6);
    EXPECT_NEAR(tall[2].x, wr * 7 / 8, 1e-6);
    EXPECT_FLOAT_EQ(tall[1].y, hr);
}

TEST(ComposerGeometry, VerticesAreNormalisedWithYUpward) {
    const Quad q = toVertices(StreamRect{100, 50, 200, 100}, Point{400, 200});
    const Quad want{Point{0.25f, 0.75f}, Point{0.25f, 0.25f}, Point{0.75f, 0.25f}, Point{0.75f, 0.75f}};
    EXPECT_EQ(q, want);
}

TEST(ComposerGeometry, PlansFrameFitAndCrop) {
    const Quad slot{Point{0, 0}, Point{0, 0.5f}, Point{0.5f, 0.5f}, Point{0.5f, 0}};

    // The landscape PiP: the frame is the fitted rectangle, the picture
    // sits 4 in from the sides and 3 from top and bottom.
    StreamPlan framed = planStream(StreamRect{330, 200, 140, 110, true, true}, k43, slot);
    ASSERT_TRUE(framed.frame.has_value());
    expectRect(*framed.frame, 330, 202.5f, 140, 105, true, "frame");
    expectRect(framed.picture, 334, 205.5f, 132, 99, true, "picture in frame");
    EXPECT_EQ(framed.texCoords, slot);

    StreamPlan plain = planStream(StreamRect{0, 0, 320, 240}, 2.0f, slot);
    EXPECT_FALSE(plain.frame.has_value());
    expectRect(plain.picture, 0, 40, 320, 160, false, "fitted");
    EXPECT_EQ(plain.texCoords, slot);

    StreamPlan cropped = planStream(StreamRect{0, 0, 320, 240, false, false}, 2.0f, slot);
    expectRect(cropped.picture, 0, 0, 320, 240, false, "cropped fills");
    EXPECT_NEAR(cropped.texCoords[0].x, 0.5f / 6, 1e-6);  // two thirds of the width
    EXPECT_NEAR(cropped.texCoords[2].x, 0.5f * 5 / 6, 1e-6);
}
