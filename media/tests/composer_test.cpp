/*
 * Exercises the composer's stream list and the layout text that drives it. Streams are added by
 * name, and each layout carries one record per stream: priority, flags with a mask saying which
 * flags the record sets, x, y, scale and enabled. A layout is read from the composer, changed,
 * then applied back through setLayout, which starts or stops streams and re-sorts the drawing
 * order. The text cases show how setFromString counts applied blocks and logs rejected tokens, and
 * the defaults case checks the records that the engine's layout strings produce.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings/UniColor.h"
#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "media/RendererVideoVCompSW.h"
#include "media/VideoComposerDefaults.h"
#include "media/VideoComposerLayout.h"
#include "media/VideoComposerSW.h"

using L = InternalRendererVCompLayout;

namespace {

// Reads the drawing list under the composer's lock, the way a drawing thread would, so the list is
// not re-sorted halfway through.
std::vector<std::string> drawingOrder(VideoComposer& c) {
    std::vector<std::string> names;
    c.lock();
    for (int i = 0; i < c.getDrawingCount(); ++i) names.emplace_back(c.getDrawingStream(i)->getInstanceName().c_str());
    c.unlock();
    return names;
}

// Sets one stream's priority through a layout, as the engine does.
void setPriority(VideoComposer& c, const char* name, int priority) {
    VideoComposerLayout layout;
    // The record starts from the composer's current layout, so every field except priority is
    // written back unchanged.
    c.getLayout(layout);
    L r;
    layout.getStreamLayout(name, r);
    r.priority = priority;
    layout.setStreamLayout(name, r);
    // Applying the whole layout is what re-sorts the drawing list; changing the record alone would
    // not.
    c.setLayout(layout);
}

}  // namespace

TEST(VideoComposerTest, DrawingOrderByPriorityStable) {
    UniRef<VideoComposerSW> c(new VideoComposerSW("VCOMP_LINE_0_OUT"));
    const char* names[] = {"a", "b", "c", "d"};
    const int prios[] = {10, 2, 10, 5};
    // addStream hands the caller a reference; the temporary UniRef adopts it and drops it at once,
    // so only the list's reference remains.
    for (const char* n : names) UniRef<RendererVideoVComp>(c->addStream(n));
    for (int i = 0; i < 4; ++i) setPriority(*c, names[i], prios[i]);
    // Priorities 10, 2, 10 and 5 sort ascending to b, d, a, c, and the tie between a and c keeps
    // their creation order.
    EXPECT_EQ(drawingOrder(*c), (std::vector<std::string>{"b", "d", "a", "c"}));
    // Creation order is kept apart from the drawing order.
    UniRef<RendererVideoVComp> first(c->getStream(0));
    EXPECT_STREQ(first->getInstanceName().c_str(), "a");
    EXPECT_EQ(c->getStream(4), nullptr);
    EXPECT_EQ(c->getStreamCount(), 4);
    EXPECT_STREQ(first->getName().c_str(), "SW");
    EXPECT_STREQ(first->getClassName(), "RendererVideoVCompSW");
    EXPECT_EQ(first->getPixelFormat(), 16);
    // setPixelFormat returns the format in effect afterwards: 8 is refused and 16 remains, while
    // 32 is taken.
    EXPECT_EQ(first->setPixelFormat(8), 16);  // RGB32 is not drawn here
    EXPECT_EQ(first->setPixelFormat(32), 32);
}

TEST(VideoComposerTest, RemoveStreamTakesOverTheCallersReference) {
    UniRef<VideoComposerSW> c(new VideoComposerSW("x"));
    RendererVideoVComp* a = c->addStream("A");
    RendererVideoVComp* b = c->addStream("B");
    ASSERT_TRUE(a && b);
    // One reference belongs to the list and one to the caller of addStream.
    EXPECT_EQ(a->getRefCount(), 2);
    a->addRef();  // our own, to watch the count
    EXPECT_TRUE(c->removeStream("A"));
    // Removal drops two references: the list's and the caller's from addStream. That takes 3 down
    // to 1, leaving only the test's own addRef.
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(a->getComposer(), nullptr);
    EXPECT_FALSE(c->removeStream("A"));
    a->release();

    b->addRef();
    // Removing by pointer follows the same rule as removing by name.
    EXPECT_TRUE(c->removeStream(b));
    EXPECT_EQ(b->getRefCount(), 1);
    EXPECT_EQ(c->getStreamCount(), 0);
    EXPECT_TRUE(drawingOrder(*c).empty());
    b->release();

    // A stream the caller still holds outlives its composer safely.
    UniRef<RendererVideoVComp> kept(c->addStream("K"));
    // Destroying the composer detaches every stream still held elsewhere, so the stream's link to
    // it becomes null rather than dangling.
    c.reset();
    EXPECT_EQ(kept->getComposer(), nullptr);
    EXPECT_TRUE(kept->clearImage());
}

TEST(VideoComposerTest, StreamGeometry) {
    UniRef<VideoComposerSW> c(new VideoComposerSW("x"));
    // The result is true only when the call creates the stream; the call on an existing stream
    // returns false but still moves it.
    EXPECT_TRUE(c->setStreamGeometry("A", 0.1, 0.2, 0.3, 0));
    UniRef<RendererVideoVComp> a(c->findStream("A"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->getRefCount(), 2);  // the list's and ours
    L r = a->getLayout();
    EXPECT_DOUBLE_EQ(r.x, 0.1);
    EXPECT_DOUBLE_EQ(r.y, 0.2);
    EXPECT_DOUBLE_EQ(r.scale, 0.3);
    // A stream created with a nonzero scale gets priority 10 and these flags and mask, while the
    // scale-0 case below keeps priority 0 and scale 1.0.
    EXPECT_EQ(r.priority, 10);
    EXPECT_EQ(r.flags, L::KEEP_ASPECT_RATIO | L::BORDER);
    EXPECT_EQ(r.mask, 31);
    EXPECT_FALSE(c->setStreamGeometry("A", 0.5, 0.5, 0.5, 0));
    EXPECT_DOUBLE_EQ(a->getLayout().x, 0.5);
    // Scale 0 only creates the stream.
    EXPECT_TRUE(c->setStreamGeometry("B", 0.5, 0.5, 0, 0));
    UniRef<RendererVideoVComp> b(c->findStream("B"));
    EXPECT_EQ(b->getLayout().priority, 0);
    EXPECT_DOUBLE_EQ(b->getLayout().scale, 1.0);
}

TEST(VideoComposerTest, SetLayoutResortsOnlyWhenOrderMayChange) {
    UniRef<VideoComposerSW> c(new VideoComposerSW("x"));
    UniRef<RendererVideoVComp> a(c->addStream("A"));
    VideoComposerLayout layout;
    c->getLayout(layout);
    ASSERT_EQ(layout.setFromString("A = { enabled = true, priority = 3 }", nullptr), 1);
    c->setLayout(layout);
    // Enabling through the layout starts the stream.
    EXPECT_TRUE(a->isStarted());
    c->resetOutput();  // clears the dirty flag that a re-sort sets
    EXPECT_FALSE(c->isDirty());

    ASSERT_EQ(layout.setFromString("A = { x = 0.25, y = 0.5 }", nullptr), 1);
    c->setLayout(layout);
    // Moving a stream leaves the drawing order as it is, so no re-sort happens and the dirty flag
    // stays clear.
    EXPECT_FALSE(c->isDirty());
    EXPECT_DOUBLE_EQ(a->getLayout().x, 0.25);

    ASSERT_EQ(layout.setFromString("A = { enabled = false }", nullptr), 1);
    c->setLayout(layout);
    // Disabling changes which streams are drawn, so it re-sorts, marks the output dirty and stops
    // the stream.
    EXPECT_TRUE(c->isDirty());
    EXPECT_FALSE(a->isStarted());
}

TEST(VideoComposerTest, MaskMergeKeepsUnsetBits) {
    UniRef<VideoComposerSW> c(new VideoComposerSW("x"));
    UniRef<RendererVideoVComp> a(c->addStream("A"));
    L record;
    record.flags = L::CROP_X | L::HALIGN_RIGHT;
    record.mask = L::CROP_X | L::KEEP_ASPECT_RATIO;
    // Only bits inside record.mask are copied; every other flag keeps the stream's old value.
    a->applyLayout(record);
    // keep_aspect_ratio is in the mask and cleared; the alignment is not.
    EXPECT_EQ(a->getLayout().flags, L::CROP_X);
    EXPECT_EQ(a->getLayout().mask, L::CROP_X | L::KEEP_ASPECT_RATIO);
}

TEST(VideoComposerTest, BackgroundColoursAndTypeNames) {
    UniRef<VideoComposerSW> c(new VideoComposerSW("x"));
    UniColor c1, c2, c3, c4;
    c1.setRGBA(255, 0, 0, 255);
    c2.setRGBA(0, 255, 0, 255);
    c3.setRGBA(0, 0, 255, 255);
    c4.setRGBA(51, 102, 153, 255);
    c->setBackgroundColors(c1, c2, c3, c4);
    EXPECT_FLOAT_EQ(c->getBackground(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(c->getBackground(1, 1), 1.0f);
    // 51 / 255 is 0.2 and 153 / 255 is 0.6, so channel values are the 0-255 components scaled to
    // 0-1.
    EXPECT_FLOAT_EQ(c->getBackground(2, 0), 0.2f);  // c4 before c3
    EXPECT_FLOAT_EQ(c->getBackground(2, 2), 0.6f);
    EXPECT_FLOAT_EQ(c->getBackground(3, 2), 1.0f);

    const char* names[] = {"[Unknown]", "Software", "OpenGL", "[Unknown]", "Direct3D", "[Unknown]"};
    // Only indices 1, 2 and 4 have names; 0, 3 and 5 fall back to "[Unknown]".
    for (int k = 0; k < 6; ++k) EXPECT_STREQ(VideoComposer::getTypeName(k), names[k]) << k;
    EXPECT_TRUE(c->isValid());
    EXPECT_FALSE(c->show(true));
}

TEST(VideoComposerLayoutTest, Entries) {
    VideoComposerLayout layout("main");
    L r;
    r.priority = 4;
    EXPECT_TRUE(layout.addStreamLayout("A", r));
    // A second entry under the same name is refused, and names are case-sensitive, as the
    // indexOf("a") check shows.
    EXPECT_FALSE(layout.addStreamLayout("A", r));
    EXPECT_EQ(layout.indexOf("A"), 0);
    EXPECT_EQ(layout.indexOf("a"), -1);
    // setStreamLayout only replaces an existing entry; it never adds one.
    EXPECT_FALSE(layout.setStreamLayout("B", r));
    EXPECT_EQ(layout.getCount(), 1);
    L out;
    EXPECT_FALSE(layout.getStreamLayout("B", out));
    EXPECT_TRUE(layout.getStreamLayout("A", out));
    EXPECT_EQ(out.priority, 4);
    layout.clear();
    EXPECT_EQ(layout.getCount(), 0);
}

TEST(VideoComposerLayoutTest, TextBlocks) {
    struct Case {
        const char* text;
        int count;
        // Expected record of A afterwards.
        int priority;
        int flags, mask;
        int enabled;
        double x, y;
        std::vector<std::string> errors;
    } cases[] = {
        {"A = { enabled = false, priority = 3 }", 1, 3, 16, 0, 0, 0, 0, {}},
        {"C = { enabled = false }", 0, 0, 16, 0, 1, 0, 0, {}},  // no entry for C
        {"A = { x = 0.5, colour = red }", 0, 0, 16, 0, 1, 0, 0, {"colour\", value=\"red"}},
        {"A = { colour = red, x = 0.5 }", 0, 0, 16, 0, 1, 0, 0, {"colour\", value=\"red", "x\", value=\"0.5"}},
        {"A = { # note = 1, y = 0.25 }", 1, 0, 16, 0, 1, 0, 0.25, {}},
        {"A = { border = TRUE, enabled = TRUE }", 1, 0, 16, 256, 1, 0, 0, {}},
        {"A = { border = true, enabled = 0 }", 1, 0, 272, 256, 0, 0, 0, {}},
        {"A = { halign = middle }", 0, 0, 16, 0, 1, 0, 0, {"halign\", value=\"middle"}},
        {"A = { halign = right }", 1, 0, 17, 3, 1, 0, 0, {}},
        {"A = { valign = bottom, halign = center }", 1, 0, 22, 15, 1, 0, 0, {}},
        {"A = { keep_aspect_ratio = yes, crop_x = true, crop_y = true }", 1, 0, 96, 112, 1, 0, 0, {}},
        {"A = { priority = }", 0, 0, 16, 0, 1, 0, 0, {"priority\", value=\""}},
        {"A = { Priority = 2 }", 0, 0, 16, 0, 1, 0, 0, {"Priority\", value=\"2"}},
        {"A = { x = 0.5, }", 1, 0, 16, 0, 1, 0.5, 0, {}},
        {"\n  A\t=\r\n{\n x=0.75 ,\tscale = 0.5\n}\n", 1, 0, 16, 0, 1, 0.75, 0, {}},
        // Blocks: an error in the second is not applied and not reported.
        {"A = { x = 0.5 } B = { y = 1, bad = 1 }", 1, 0, 16, 0, 1, 0.5, 0, {}},
        {"A = { x = 0.5 } B = { y = 1 }", 2, 0, 16, 0, 1, 0.5, 0, {}},
        // Two blocks for one stream: the first has the last word.
        {"A = { x = 0.5 } A = { x = 0.25, y = 0.5 }", 2, 0, 16, 0, 1, 0.5, 0.5, {}},
        // A remainder that starts with "}" ends the sequence there.
        {"A = { x = 0.5 } } B = { y = 1 }", 1, 0, 16, 0, 1, 0.5, 0, {}},
        {"A = { x = 0.5 ", 0, 0, 16, 0, 1, 0, 0, {}},
        {"} A = { x = 0.5 }", 0, 0, 16, 0, 1, 0, 0, {}},
        {"", 0, 0, 16, 0, 1, 0, 0, {}},
        {" = { x = 0.5 }", 0, 0, 16, 0, 1, 0, 0, {}},
    };
    // Each case starts from a fresh layout with entries for A and B only, so blocks for other
    // names apply to nothing and add nothing to the count.
    for (const auto& c : cases) {
        LogCapture log("test.layout");
        VideoComposerLayout layout;
        layout.addStreamLayout("A", L());
        layout.addStreamLayout("B", L());
        // The count is the number of blocks applied. One bad token discards its whole block,
        // earlier keys included: with "x = 0.5, colour = red", x stays 0. After a failed token,
        // each later token in that block is logged too, as the two-error case shows. Only
        // lowercase "true" sets a flag: "border = TRUE" adds 256 to the mask only, while "border =
        // true" adds it to both. By the same rule "keep_aspect_ratio = yes" clears that bit (flags
        // 96, mask 112). halign and valign each own two mask bits: right gives flags 17 with mask
        // 3.
        EXPECT_EQ(layout.setFromString(c.text, log.logger()), c.count) << c.text;
        L a;
        layout.getStreamLayout("A", a);
        EXPECT_EQ(a.priority, c.priority) << c.text;
        EXPECT_EQ(a.flags, c.flags) << c.text;
        EXPECT_EQ(a.mask, c.mask) << c.text;
        EXPECT_EQ(a.enabled, c.enabled) << c.text;
        EXPECT_DOUBLE_EQ(a.x, c.x) << c.text;
        EXPECT_DOUBLE_EQ(a.y, c.y) << c.text;
        const auto lines = log.appender().lines();
        ASSERT_EQ(lines.size(), c.errors.size()) << c.text;
        // Each rejected token yields exactly one ERROR line that names the token and its value.
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], "ERROR|VideoComposerLayout::setFromString: token name=\"" + c.errors[i] + "\"")
                << c.text;
    }
}

TEST(VideoComposerLayoutTest, EngineDefaults) {
    namespace D = VideoComposerDefaults;
    LogCapture log("test.layout");
    // The layout string covers ten of these eleven streams, as the count of 10 below shows.
    UniRef<VideoComposerSW> out(new VideoComposerSW(D::kLine0Out));
    const char* streams[] = {D::kSlideStartingCall, D::kSlideCallOnHold, D::kSlidePrivacyMode,
                             D::kSlideAudioOnly,    D::kSlideNoWebcam,    D::kRecordingOverlay,
                             D::kLocal,             D::kSecondaryRemote,  "VIDEO_SRC_CAM",
                             "VIDEO_SRC_LINE_1_LOCAL_H239", "UNNAMED"};
    // Stream names that the defaults do not mention still get records, with priority 0 and flags
    // 16.
    for (const char* s : streams) UniRef<RendererVideoVComp>(out->addStream(s));
    VideoComposerLayout layout;
    out->getLayout(layout);
    EXPECT_EQ(layout.setFromString(D::kLineOutLayout, log.logger()), 10);
    EXPECT_TRUE(log.appender().lines().empty());
    out->setLayout(layout);

    struct Expect {
        const char* name;
        int priority, enabled, flags;
    } expects[] = {
        {D::kSlideStartingCall, 90, 0, 16 | 2 | 8},
        {D::kSlideCallOnHold, 95, 0, 16 | 32 | 64 | 2 | 8},
        {D::kSlidePrivacyMode, 92, 0, 16 | 32 | 64 | 2 | 8},
        {D::kSlideNoWebcam, 90, 0, 16 | 32 | 64 | 2 | 8},
        {D::kRecordingOverlay, 100, 0, 16 | 64 | 2 | 8},
        {D::kLocal, 10, 1, 16 | 64 | 2 | 8},
        {D::kSecondaryRemote, 20, 0, 16},
        {"VIDEO_SRC_CAM", 0, 0, 16},
        {"UNNAMED", 0, 1, 16},
    };
    for (const auto& e : expects) {
        UniRef<RendererVideoVComp> s(out->findStream(e.name));
        ASSERT_TRUE(s) << e.name;
        EXPECT_EQ(s->getPriority(), e.priority) << e.name;
        EXPECT_EQ(s->isStarted(), e.enabled != 0) << e.name;
        EXPECT_EQ(s->getLayout().flags, e.flags) << e.name;
    }
    // The overlay has the highest priority, 100, and the list is sorted ascending, so it is drawn
    // last.
    EXPECT_EQ(drawingOrder(*out).back(), D::kRecordingOverlay);

    UniRef<VideoComposerSW> main(new VideoComposerSW(D::kMain));
    for (const char* s : {D::kHeadUpDisplay, D::kLocal, D::kSecondaryRemote})
        UniRef<RendererVideoVComp>(main->addStream(s));
    main->getLayout(layout);
    EXPECT_EQ(layout.setFromString(D::kMainLayout, log.logger()), 3);
    L hud;
    layout.getStreamLayout(D::kHeadUpDisplay, hud);
    EXPECT_EQ(hud.flags, 2 | 8 | 128);
    EXPECT_EQ(hud.priority, 8);

    UniRef<VideoComposerSW> pres(new VideoComposerSW(D::kLine1H239Out));
    UniRef<RendererVideoVComp>(pres->addStream(D::kLocalH239));
    pres->getLayout(layout);
    // applyPresentationLayout changes the layout in place and reports success; setLayout must
    // still be called for the stream to take it.
    EXPECT_TRUE(D::applyPresentationLayout(layout));
    pres->setLayout(layout);
    UniRef<RendererVideoVComp> p(pres->findStream(D::kLocalH239));
    // The presentation record sets the mask to the same value as the flags, so all its flag bits
    // are taken over.
    EXPECT_EQ(p->getLayout().flags, 26);
    EXPECT_EQ(p->getLayout().mask, 26);
    EXPECT_TRUE(p->isStarted());
}
