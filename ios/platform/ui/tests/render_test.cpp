// The renderer: a window drawn to a PNG and probed by pixels (backgrounds,
// alpha, borders, corner radii, clipping, images, buttons, labels, custom
// drawing and a GL layer's read-back pixels).
#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/platform/OsInfo.h"
#include "base/tests/support/TempDir.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/gl/CAEAGLLayer.h"
#include "ios/platform/gl/EAGLContext.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UIGraphics.h"
#include "ios/platform/ui/UIImageView.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UIRenderer.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/tests/support/ScreenProbe.h"

namespace {

constexpr double kScale = 2;

class RenderTest : public ::testing::Test {
protected:
    RenderTest() {
        MainLoop::setMain(&loop);
        OsInfo::setResourceFolder(VORLIX_PROJECT_APPDATA);
        window = std::make_shared<UIWindow>(CGRect{0, 0, 200, 300});
    }
    ~RenderTest() override {
        window.reset();
        OsInfo::setResourceFolder("");
        MainLoop::setMain(nullptr);
    }
    std::shared_ptr<UIView> add(UIView* parent, const CGRect& frame, std::optional<Color> bg) {
        auto v = std::make_shared<UIView>(frame);
        v->setBackgroundColor(bg);
        parent->addSubview(v);
        return v;
    }
    // Renders to a PNG file and reads it back, as a viewer would see it.
    std::shared_ptr<UIImage> renderPNG() {
        UIRenderer renderer(window.get(), kScale);
        std::string path = dir / "screen.png";
        EXPECT_TRUE(renderer.writePNG(path));
        auto image = UIImage::imageWithContentsOfFile(path);
        EXPECT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), 400);
        EXPECT_EQ(image->pixelHeight(), 600);
        return image;
    }
    MainLoop loop{MainLoop::Clock::VIRTUAL};
    TempDir dir;
    std::shared_ptr<UIWindow> window;
};

// The pixel at a point (in points) as 0xRRGGBBAA, of a render read back
// from its PNG file.
uint32_t at(const UIImage& image, double x, double y) { return ScreenProbe::at(image, kScale, x, y); }

// Each channel, alpha too, within 3 of the wanted one.
#define EXPECT_PIXEL(image, x, y, want) \
    EXPECT_TRUE(ScreenProbe::nearRGBA(at(image, x, y), uint32_t(want), 3)) << "at (" << (x) << ", " << (y) << ")"

TEST_F(RenderTest, LayersDrawBackgroundsAlphaBordersCornersAndClipping) {
    const Color red{1, 0, 0, 1}, blue{0, 0, 1, 1}, white{1, 1, 1, 1}, green{0, 1, 0, 1};
    add(window.get(), {10, 10, 30, 30}, red);
    auto half = add(window.get(), {50, 10, 30, 30}, white);
    half->setAlpha(0.5);
    add(window.get(), {90, 10, 30, 30}, red)->setHidden(true);
    // A rounded, bordered card that cuts its child.
    auto card = add(window.get(), {10, 60, 100, 60}, blue);
    card->layer().setCornerRadius(20);
    card->layer().setBorderWidth(3);
    card->layer().setBorderColor(white);
    card->setClipsToBounds(true);
    add(card.get(), {60, 20, 80, 80}, green);  // sticks out right and below
    // The same child without clipping shows outside.
    auto open = add(window.get(), {10, 150, 50, 50}, blue);
    add(open.get(), {40, 40, 30, 30}, green);
    auto image = renderPNG();

    EXPECT_PIXEL(*image, 25, 25, 0xff0000ff);
    EXPECT_PIXEL(*image, 5, 5, 0x000000ff) << "the window is black";
    EXPECT_PIXEL(*image, 65, 25, 0x808080ff) << "half white over black";
    EXPECT_PIXEL(*image, 100, 25, 0x000000ff) << "hidden";
    EXPECT_PIXEL(*image, 40, 90, 0x0000ffff) << "card inside";
    EXPECT_PIXEL(*image, 11, 61, 0x000000ff) << "rounded corner";
    EXPECT_PIXEL(*image, 40, 61, 0xffffffff) << "top border";
    EXPECT_PIXEL(*image, 40, 64, 0x0000ffff) << "under the border";
    EXPECT_PIXEL(*image, 90, 100, 0x00ff00ff) << "child inside the card";
    EXPECT_PIXEL(*image, 108.5, 100, 0xffffffff) << "border over the child";
    EXPECT_PIXEL(*image, 130, 100, 0x000000ff) << "child cut at the card's edge";
    EXPECT_PIXEL(*image, 65, 195, 0x00ff00ff) << "child not cut";
}

// Draws a cross of its own in its bounds, and something outside them.
struct CrossView : UIView {
    explicit CrossView(const CGRect& f) : UIView(f, "CrossView") {}
    void drawRect(const CGRect& rect) override {
        cairo_t* cr = UIGraphicsGetCurrentContext();
        ASSERT_NE(cr, nullptr);
        seen = rect;
        UIGraphics::setColor(cr, {1, 1, 0, 1});
        cairo_rectangle(cr, 0, rect.height() / 2 - 2, rect.width(), 4);
        cairo_rectangle(cr, rect.width() / 2 - 2, 0, 4, rect.height());
        cairo_fill(cr);
        cairo_rectangle(cr, -30, -30, 20, 20);  // outside: cut
        cairo_fill(cr);
    }
    CGRect seen;
};

TEST_F(RenderTest, ImagesButtonsLabelsAndCustomDrawing) {
    // A 2 x 2 picture stretched over 40 x 40 points.
    const uint8_t quad[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    auto picture = std::make_shared<UIImageView>(CGRect{10, 10, 40, 40}, UIImage::imageWithRGBA(2, 2, quad));
    window->addSubview(picture);

    // A button with the hang-up image over the grey of its background.
    auto drop = std::make_shared<UIButton>(CGRect{60, 10, 50, 50});
    drop->setImage(UIImage::imageNamed("appdata/media/incall_drop"), UIControlStateNormal);
    drop->setBackgroundColor(Color{0.5, 0.5, 0.5, 1});
    window->addSubview(drop);

    auto label = std::make_shared<UILabel>(CGRect{0, 100, 200, 60});
    label->setText("8");
    label->setFont(UIFont("Helvetica", 48));
    label->setTextColor({1, 1, 1, 1});
    label->setTextAlignment(UITextAlignmentCenter);
    window->addSubview(label);

    auto cross = std::make_shared<CrossView>(CGRect{120, 200, 40, 40});
    window->addSubview(cross);
    auto image = renderPNG();

    EXPECT_PIXEL(*image, 15, 15, 0xff0000ff);
    EXPECT_PIXEL(*image, 45, 15, 0x00ff00ff);
    EXPECT_PIXEL(*image, 15, 45, 0x0000ffff);
    EXPECT_PIXEL(*image, 45, 45, 0xffffffff);

    EXPECT_PIXEL(*image, 62, 12, 0x808080ff) << "the button's corner is its background";
    uint32_t disc = at(*image, 85, 50);
    EXPECT_GT(disc >> 24, 0xc0u) << "red disc of the hang-up image";
    EXPECT_LT((disc >> 16) & 0xff, 0x40u);

    // The digit's ink sits in the middle of the label.
    int minX = 1 << 30, maxX = -1, count = 0;
    for (int y = 200; y < 320; ++y)
        for (int x = 0; x < 400; ++x)
            if ((image->pixelRGBA(x, y) >> 24) > 0x80) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                ++count;
            }
    ASSERT_GT(count, 100) << "the label drew its text";
    EXPECT_NEAR((minX + maxX) / 2.0, 200, 6) << "centred";
    EXPECT_GT(maxX - minX, 30) << "48 points high digit";

    EXPECT_EQ(cross->seen, CGRect(0, 0, 40, 40)) << "drawRect gets the bounds";
    EXPECT_PIXEL(*image, 140, 220, 0xffff00ff) << "the cross's middle";
    EXPECT_PIXEL(*image, 125, 205, 0x000000ff) << "beside the cross";
    EXPECT_PIXEL(*image, 100, 180, 0x000000ff) << "drawing outside the bounds is cut";

    // Highlighted: the image is drawn darker; disabled: fainter.
    const uint32_t normal = at(*image, 85, 50);
    drop->setHighlighted(true);
    uint32_t highlighted = at(*renderPNG(), 85, 50);
    EXPECT_LT(highlighted >> 24, (normal >> 24) - 0x30);
    drop->setHighlighted(false);
    drop->setEnabled(false);
    uint32_t disabled = at(*renderPNG(), 85, 50);
    EXPECT_LT(disabled >> 24, (normal >> 24) - 0x20) << "red faded towards the grey";
}

TEST_F(RenderTest, ButtonImageFillsItsInsetBoxByContentMode) {
    // A red 10 x 20 picture in a 50 x 50 button, inset to a 20 x 30 box.
    std::vector<uint8_t> red(10 * 20 * 4);
    for (size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = 255;
    auto picture = UIImage::imageWithRGBA(10, 20, red.data());
    struct Case {
        UIViewContentMode mode;
        CGRect expected;
    };
    const Case cases[] = {
        {UIViewContentModeCenter, {20, 15, 10, 20}},  // own size: it fits
        {UIViewContentModeScaleAspectFit, {17.5, 10, 15, 30}},
        {UIViewContentModeScaleToFill, {15, 10, 20, 30}},
        {UIViewContentModeScaleAspectFill, {15, 5, 20, 40}},  // drawn cut to the box
    };
    auto button = std::make_shared<UIButton>(CGRect{0, 0, 50, 50});
    button->setImage(picture, UIControlStateNormal);
    button->setImageEdgeInsets(UIEdgeInsets{10, 15, 10, 15});
    window->addSubview(button);
    for (const Case& c : cases) {
        button->setImageContentMode(c.mode);
        EXPECT_EQ(button->imageRect(), c.expected) << "mode " << c.mode;
    }
    // Aspect fill: red up to the box's edges, nothing above or below it.
    auto image = renderPNG();
    EXPECT_PIXEL(*image, 16, 11, 0xff0000ff);
    EXPECT_PIXEL(*image, 33, 39, 0xff0000ff);
    EXPECT_PIXEL(*image, 25, 7, 0x000000ff);
    EXPECT_PIXEL(*image, 25, 42, 0x000000ff);

    // Insets larger than the button leave nothing to draw in.
    button->setImageEdgeInsets(UIEdgeInsets{30, 30, 30, 30});
    EXPECT_EQ(button->imageRect().size, (CGSize{}));
    EXPECT_PIXEL(*renderPNG(), 25, 25, 0x000000ff);
}

TEST_F(RenderTest, GLLayerShowsItsReadBackPixelsWhereItsViewStands) {
    auto context = std::make_shared<EAGLContext>();
    if (!context->isValid()) GTEST_SKIP() << "no EGL display or GL ES context on this machine";
    ASSERT_TRUE(EAGLContext::setCurrentContext(context.get()));
    auto layer = std::make_shared<CAEAGLLayer>();
    auto glView = std::make_shared<UIView>(CGRect{20, 100, 160, 120}, "GLView", layer);
    glView->setContentScaleFactor(1);  // 160 x 120 pixels, scaled up by the renderer
    window->addSubview(glView);

    UIRenderer renderer(window.get(), kScale);
    renderer.image();
    EXPECT_FALSE(renderer.isDirty());

    GLuint fb = 0, rb = 0;
    glGenFramebuffers(1, &fb);
    glGenRenderbuffers(1, &rb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    ASSERT_TRUE(context->renderbufferStorage(GL_RENDERBUFFER, layer.get()));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 160, 120);
    // Magenta, with the lower GL half (y from 0, the bottom) green at half
    // alpha, as a drawing with blending off may leave it.
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 160, 60);
    glClearColor(0, 1, 0, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ASSERT_TRUE(context->presentRenderbuffer(GL_RENDERBUFFER));
    EXPECT_TRUE(renderer.isDirty()) << "a present changes the screen";

    // A layer that is not opaque lets its alpha through onto the black
    // window; an opaque one (a GL view's) shows its colours whole.
    auto image = renderPNG();
    EXPECT_PIXEL(*image, 100, 110, 0xff00ffff) << "top of the view: GL's upper half";
    EXPECT_PIXEL(*image, 100, 210, 0x008000ff) << "bottom of the view: GL's lower half, half alpha";
    EXPECT_PIXEL(*image, 10, 150, 0x000000ff) << "left of the view";
    EXPECT_PIXEL(*image, 100, 230, 0x000000ff) << "below the view";
    layer->setOpaque(true);
    EXPECT_PIXEL(*renderPNG(), 100, 210, 0x00ff00ff) << "opaque layer: the alpha is not shown";

    // A view drawn over the GL layer covers it.
    add(window.get(), {90, 150, 20, 20}, Color{0, 0, 1, 1});
    EXPECT_PIXEL(*renderPNG(), 100, 160, 0x0000ffff);

    glDeleteFramebuffers(1, &fb);
    glDeleteRenderbuffers(1, &rb);
    glView->removeFromSuperview();
    glView.reset();
    EAGLContext::setCurrentContext(nullptr);
}

}  // namespace
