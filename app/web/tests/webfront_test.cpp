/*
 * Tests the web front that shows PageWindow's screen over loopback HTTP and WebSocket, and checks
 * the PNG encoder for frames. The fixture installs a real-clock MainLoop as the main loop before
 * it builds the window, and the front runs on that loop. Tests therefore call pump() while they
 * wait for anything the front does. Plain HTTP goes through curl via run(), and the socket goes
 * through WsClient. Messages taken from the socket but not yet matched wait in unread for later
 * waitFor calls. Teardown stops the front before the window and the main loop go away.
 */
#include "app/web/WebFront.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/tests/support/TempDir.h"
#include "app/web/FramePng.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/Reachability.h"
#include "ios/platform/ui/UIImage.h"
#include "support/PageWindow.h"
#include "support/WebClient.h"

namespace {

using web_test::Message;
using web_test::WsClient;

// Each argument is wrapped in single quotes, and an embedded quote becomes '\'', so it's turns
// into 'it'\''s'. stderr is discarded and stdout is returned. code gets the exit status, or -1
// when the command did not exit normally; if popen fails, code is left as it was.
std::string run(const std::vector<std::string>& args, int* code) {
    std::string cmd;
    for (const std::string& a : args) {
        std::string q = "'";
        for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += q + "' ";
    }
    cmd += "2>/dev/null";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

class WebFrontTest : public ::testing::Test {
protected:
    WebFrontTest() {
        // The main loop must be set before the window is built.
        MainLoop::setMain(&loop);
        page = std::make_unique<web_test::PageWindow>();
    }
    ~WebFrontTest() override {
        // The front is stopped and dropped while the window it draws and the main loop still
        // exist.
        if (front) front->stop();
        front.reset();
        page.reset();
        MainLoop::setMain(nullptr);
    }

    // The default bind address is 127.0.0.1. The token file lives in the fixture's own temporary
    // folder.
    WebFront::Options options(uint32_t ip = 0x7F000001) const {
        WebFront::Options o;
        o.bindIp = ip;
        o.tokenFile = dir / "front.token";
        o.resourceFolder = VORLIX_PROJECT_APPDATA;
        return o;
    }

    void startFront() {
        front = std::make_unique<WebFront>(*page->window, Application::shared(), loop, options());
        // A failed ASSERT in this helper returns only from the helper, so the calling test goes on
        // after the failure.
        ASSERT_TRUE(front->start());
        ASSERT_GT(front->port(), 0);
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(front->port()); }

    // Runs the main loop until pred holds; false after ms.
    bool pump(const std::function<bool()>& pred, int ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The predicate is checked before each turn of the loop, so one that already holds returns
        // true without running the loop.
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop.runFor(5);
        }
        return true;
    }

    // Opens the page's socket with the token; collects everything sent.
    bool openPage(WsClient& ws) {
        // The socket needs the token as the subprotocol "qelphone.<token>" and the front's own
        // Origin. GuardAsCurlSeesIt gets 401 or 403 when either one is wrong or missing.
        std::string head = ws.open(front->port(), {"Sec-WebSocket-Protocol: qelphone." + front->token(),
                                                   "Origin: " + front->origin()});
        return head.rfind("HTTP/1.1 101", 0) == 0;
    }

    // Waits for the oldest message of the opcode with text in it and takes
    // it; the others stay for the next wait.
    bool waitFor(WsClient& ws, int opcode, const std::string& text, Message* got = nullptr, int ms = 10000) {
        return pump([&] {
            // Every newly arrived message is moved into unread first. The scan then runs oldest
            // first, so a match takes the earliest one and leaves the rest in order.
            for (Message& m : ws.take()) unread.push_back(std::move(m));
            for (auto it = unread.begin(); it != unread.end(); ++it) {
                if (it->opcode == opcode && it->payload.find(text) != std::string::npos) {
                    if (got) *got = std::move(*it);
                    unread.erase(it);
                    return true;
                }
            }
            return false;
        }, ms);
    }

    std::shared_ptr<UIImage> decode(const Message& m) {
        const std::string path = dir / "frame.png";
        // Each call overwrites the same file, so the image has to be decoded before the next frame
        // is written.
        std::ofstream(path, std::ios::binary) << m.payload;
        return UIImage::imageWithContentsOfFile(path);
    }

    MainLoop loop{MainLoop::Clock::REAL};
    TempDir dir;
    std::unique_ptr<web_test::PageWindow> page;
    std::unique_ptr<WebFront> front;
    // Messages already taken from a WsClient that no waitFor has matched yet;
    // FramesAreLimitedWhileTheScreenAnimates clears it so that only new frames count.
    std::deque<Message> unread;
};

// The guard as curl meets it: assets without the token, everything else
// with it, and only our own Host and Origin.
TEST_F(WebFrontTest, GuardAsCurlSeesIt) {
    startFront();
    const std::string port = std::to_string(front->port());
    const std::string bearer = "Authorization: Bearer " + front->token();
    // A wrong token of the real token's length, so that only its content differs.
    const std::string wrong = "Authorization: Bearer " + std::string(front->token().size(), 'a');
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> headers;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"page without token", "/", {}, "200"},
        {"script without token", "/front.js", {}, "200"},
        {"style without token", "/front.css", {}, "200"},
        {"page from its own origin", "/", {"Origin: " + base()}, "200"},
        {"other path without token", "/state", {}, "401"},
        {"asset with a query needs the token", "/?x=1", {}, "401"},
        {"wrong token", "/state", {wrong}, "401"},
        {"right token", "/state", {bearer}, "200"},
        {"wrong Host", "/", {"Host: evil.example:" + port}, "403"},
        {"wrong Host port", "/", {"Host: 127.0.0.1:1"}, "403"},
        {"foreign Origin", "/", {"Origin: http://evil.example"}, "403"},
        {"foreign Origin with token", "/state", {bearer, "Origin: http://localhost:" + port}, "403"},
        {"null Origin", "/", {"Origin: null"}, "403"},
        {"WebSocket without subprotocol", "/ws",
         {"Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13",
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="},
         "401"},
        {"WebSocket with Bearer only", "/ws",
         {bearer, "Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13",
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="},
         "401"},
        {"WebSocket with a wrong token", "/ws",
         {"Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13",
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Protocol: qelphone.0123"},
         "401"},
        {"WebSocket from a foreign page", "/ws",
         {"Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13",
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Protocol: qelphone." + front->token(),
          "Origin: http://evil.example"},
         "403"},
    };
    for (const Case& c : cases) {
        // curl prints only the status code and drops the body. A request that times out prints a
        // code that matches no case.
        std::vector<std::string> args = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5"};
        for (const std::string& h : c.headers) args.push_back("-H" + h);
        args.push_back(base() + c.path);
        int code = 0;
        EXPECT_EQ(run(args, &code), c.status) << c.name;
    }

    // What an asset carries, and that it is the page.
    int code = 0;
    // -D - sends the answer's headers to stdout while the body goes to page.html.
    std::string head = run({"curl", "-s", "-D", "-", "-o", (dir / "page.html"), "--max-time", "5", base() + "/"}, &code);
    EXPECT_NE(head.find("Content-Security-Policy: default-src 'self'"), std::string::npos) << head;
    EXPECT_NE(head.find("X-Content-Type-Options: nosniff"), std::string::npos);
    EXPECT_NE(head.find("Cache-Control: no-store"), std::string::npos);
    EXPECT_NE(head.find("Content-Type: text/html"), std::string::npos);
    std::ifstream in(dir / "page.html");
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(body.find("<canvas id=\"screen\""), std::string::npos);
    // A request that is no asset carries none of them and no page.
    head = run({"curl", "-s", "-D", "-", "-o", "/dev/null", "--max-time", "5", "-H" + bearer, base() + "/state"}, &code);
    EXPECT_EQ(head.find("Content-Security-Policy"), std::string::npos);

    // The WebSocket with its subprotocol: accepted, and the answer names it
    // (a browser drops a socket whose answer does not).
    WsClient ws;
    // The offered list puts another protocol first. The answer must still name the qelphone one,
    // ended right after the token.
    head = ws.open(front->port(), {"Sec-WebSocket-Protocol: other, qelphone." + front->token()});
    EXPECT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;
    EXPECT_NE(head.find("Sec-WebSocket-Protocol: qelphone." + front->token() + "\r\n"), std::string::npos);
}

TEST_F(WebFrontTest, RefusesAnyBindButLoopback) {
    // The any-address and two addresses outside loopback. Each is refused, leaving port 0 and an
    // empty address.
    for (uint32_t ip : {0x00000000u, 0xC0A80001u, 0x0A000001u}) {
        WebFront f(*page->window, Application::shared(), loop, options(ip));
        EXPECT_FALSE(f.start()) << std::hex << ip;
        EXPECT_EQ(f.port(), 0);
        EXPECT_EQ(f.address(), "");
    }
    // A missing page is no front either.
    WebFront::Options o = options();
    // A resource folder that does not exist makes start fail even on loopback.
    o.resourceFolder = dir / "nothing";
    WebFront f(*page->window, Application::shared(), loop, o);
    EXPECT_FALSE(f.start());
}

TEST_F(WebFrontTest, TokenIsPrivateKeptAcrossStartsAndOnlyInTheFragment) {
    startFront();
    const std::string token = front->token();
    // The token is 64 characters and its file has mode 0600. The address carries the token only
    // after '#'.
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(TempDir::mode(dir / "front.token"), 0600);
    EXPECT_EQ(front->address(), base() + "/#token=" + token);
    front->stop();
    EXPECT_EQ(front->address(), "");
    // A new front reading the same token file comes back with the same token.
    front = std::make_unique<WebFront>(*page->window, Application::shared(), loop, options());
    ASSERT_TRUE(front->start());
    EXPECT_EQ(front->token(), token);
}

// A page gets the side panel and a frame at once; its touches reach the
// window, and what the tap changed comes back as the next frame and panel.
TEST_F(WebFrontTest, PageSeesTheScreenAndTouchesIt) {
    startFront();
    WsClient ws;
    ASSERT_TRUE(openPage(ws));
    Message frame, state;
    ASSERT_TRUE(waitFor(ws, 1, "\"type\":\"state\"", &state));
    // The state counts in points, so the width is 320 while the frame is 640 by 1136 pixels, twice
    // as many.
    EXPECT_NE(state.payload.find("\"width\":320"), std::string::npos) << state.payload;
    EXPECT_NE(state.payload.find("\"badge\":0"), std::string::npos);
    ASSERT_TRUE(waitFor(ws, 2, "\x89PNG", &frame));
    auto image = decode(frame);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 640);
    EXPECT_EQ(image->pixelHeight(), 1136);
    // Pixel (80,80) is point (40,40), inside the button's rectangle from 20,20 to 300,120. Pixel
    // (10,1000) is point (5,500), on the grey window outside both the button and the field.
    EXPECT_EQ(image->pixelRGBA(80, 80), 0x0000ffffu) << "the button";
    EXPECT_NE(image->pixelRGBA(10, 1000), 0x00ff00ffu) << "not green before the tap";

    // A press and release on the button, as the page sends them.
    ASSERT_TRUE(ws.sendText("down 1 100 60\nup 1 100 60\n"));
    bool green = false;
    // Frames sent before the tap may still be queued, so frames are decoded until one shows the
    // green background or waitFor times out.
    while (!green && waitFor(ws, 2, "\x89PNG", &frame)) {
        image = decode(frame);
        green = image && image->pixelRGBA(10, 1000) == 0x00ff00ffu;
    }
    EXPECT_TRUE(green) << "a frame after the tap shows it";
    EXPECT_EQ(page->taps, 1);
    // The state that mentions the opened link carries the badge, the vibration, the link and the
    // notification body.
    ASSERT_TRUE(waitFor(ws, 1, "example.test", &state));
    for (const char* part : {"\"badge\":3", "\"vibrations\":1", "\"urls\":[\"https://example.test/help\"]",
                             "\"body\":\"Incoming call\""})
        EXPECT_NE(state.payload.find(part), std::string::npos) << part << " in " << state.payload;

    // Keys go to the field the page tapped.
    ASSERT_TRUE(ws.sendText("down 2 50 180\nup 2 50 180\ntype h%C3%A9\ntype y\nkey Backspace\ntype %21\n"));
    EXPECT_TRUE(pump([&] { return page->field->text() == "hé!"; })) << page->field->text();

    // The bare echo answers on the socket.
    ASSERT_TRUE(ws.sendText("ping 42\n"));
    EXPECT_TRUE(waitFor(ws, 1, "pong 42"));
    EXPECT_EQ(front->clientCount(), 1);
}

// An animation dirties every look at the screen: frames still go out at
// most 15 a second.
TEST_F(WebFrontTest, FramesAreLimitedWhileTheScreenAnimates) {
    startFront();
    WsClient ws;
    ASSERT_TRUE(openPage(ws));
    ASSERT_TRUE(waitFor(ws, 2, "\x89PNG"));
    int flip = 0;
    // A 5 ms timer flips the button's colour so that the screen changes on nearly every turn of
    // the loop.
    MainLoop::Id t = loop.every(5, [&] { page->button->setBackgroundColor(++flip % 2 ? web_test::kGreen : web_test::kBlue); });
    unread.clear();
    // Frames sent before the animation are dropped so that only the two seconds below are counted.
    ws.take();
    const auto start = std::chrono::steady_clock::now();
    // The predicate never holds, so this simply runs the loop for 2000 ms.
    pump([] { return false; }, 2000);
    loop.cancel(t);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int frames = 0;
    for (const Message& m : ws.take())
        if (m.opcode == 2) ++frames;
    // Two frames of slack allow for timing at the edges. At 15 frames a second over 2.0 s, the
    // bound is 32.
    EXPECT_LE(frames, seconds * WebFront::kMaxFramesPerSecond + 2);
    EXPECT_GE(frames, 4) << "frames keep coming while it animates";
}

// The words a page (or a script) sends; what they do, and what is refused.
TEST_F(WebFrontTest, InputWords) {
    startFront();
    Application& app = Application::shared();
    struct Case {
        const char* line;
        bool ok;
    };
    const Case cases[] = {
        {"", false},
        {"fly 1 2", false},
        {"down x 1 2", false},
        {"down 1 nan 2", false},
        {"down 1 1e9 2", false},
        {"down 1 2", false},
        {"up 7 1 1", false},        // no such finger
        {"type %zz", false},
        {"type %0a", false},        // controls are not typing
        {"key Escape", false},
        {"device fly", false},
        {"device rotate", true},
        {"device proximity-on", true},
        {"device background", true},
        {"ping 1", true},
    };
    // Each line goes straight to handleInput, without a socket. The accepted device lines leave
    // the orientation, proximity and application state checked below.
    for (const Case& c : cases) EXPECT_EQ(front->handleInput(c.line), c.ok) << c.line;
    EXPECT_EQ(app.deviceOrientation(), Application::ORIENTATION_LANDSCAPE_LEFT);
    EXPECT_TRUE(app.proximityState());
    EXPECT_EQ(app.applicationState(), Application::STATE_BACKGROUND);
    EXPECT_TRUE(front->handleInput("device foreground"));
    EXPECT_EQ(app.applicationState(), Application::STATE_ACTIVE);
    EXPECT_TRUE(front->handleInput("device inactive"));
    EXPECT_EQ(app.applicationState(), Application::STATE_INACTIVE);
    // After one rotate gave landscape left, three more bring the orientation back to portrait.
    for (int i = 0; i < 3; ++i) front->handleInput("device rotate");
    EXPECT_EQ(app.deviceOrientation(), Application::ORIENTATION_PORTRAIT);

    // Network down and up, as a reachability client sees it.
    auto reach = Reachability::withHostName("127.0.0.1");
    uint32_t flags = 0;
    EXPECT_TRUE(front->handleInput("device network-down"));
    ASSERT_TRUE(reach->getFlags(flags));
    EXPECT_EQ(flags & Reachability::kReachable, 0u);
    EXPECT_TRUE(front->handleInput("device network-up"));
    EXPECT_TRUE(front->handleInput("device network-down"));
    front->stop();
    ASSERT_TRUE(reach->getFlags(flags));
    // After down, up and down again, stopping the front brings the flags back to the machine's
    // own.
    EXPECT_EQ(flags, Reachability::machineFlags(false)) << "a stopped front leaves the network as it found it";

    // A finger that is down and goes down again is ended first.
    front = std::make_unique<WebFront>(*page->window, app, loop, options());
    ASSERT_TRUE(front->start());
    EXPECT_TRUE(front->handleInput("down 5 100 60"));
    // The second down on finger 5 first ends the touch that is still down, and that release over
    // the button counts as the one tap.
    EXPECT_TRUE(front->handleInput("down 5 100 60"));
    EXPECT_EQ(page->taps, 1);
    EXPECT_TRUE(front->handleInput("cancel"));
    // Once cancel has ended finger 5 without a tap, an up on it names no finger that is down and
    // is refused.
    EXPECT_FALSE(front->handleInput("up 5 100 60"));
    EXPECT_EQ(page->taps, 1);
}

TEST_F(WebFrontTest, OverlongInputClosesThePage) {
    startFront();
    WsClient ws;
    ASSERT_TRUE(openPage(ws));
    ASSERT_TRUE(ws.sendText(std::string(WebFront::kMaxInputLine + 10, 'x')));
    EXPECT_TRUE(pump([&] { return ws.closedByPeer(); }));
    EXPECT_TRUE(pump([&] { return front->clientCount() == 0; }));
}

TEST(FramePng, EncodesWhatItIsGiven) {
    // Premultiplied ARGB over black: the colour channels as they are.
    const int w = 3, h = 2, stride = 16;
    // Each row has 16 bytes for 3 pixels, so 4 bytes of padding follow each row.
    std::vector<uint8_t> px(stride * h, 0);
    // The ARGB value is copied as a 32-bit word in the machine's byte order.
    auto put = [&](int x, int y, uint32_t argb) { std::memcpy(&px[y * stride + x * 4], &argb, 4); };
    put(0, 0, 0xffff0000);
    put(2, 1, 0xff00ff00);
    RawFrame f = RawFrame::copyOf(px.data(), w, h, stride);
    // The copy packs the rows tight, 3 pixels × 4 bytes = 12.
    ASSERT_EQ(f.stride, 12);
    std::vector<uint8_t> png;
    ASSERT_TRUE(encodeFramePng(f, png));
    TempDir d;
    std::ofstream(d / "f.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    auto img = UIImage::imageWithContentsOfFile(d / "f.png");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixelRGBA(0, 0), 0xff0000ffu);
    EXPECT_EQ(img->pixelRGBA(2, 1), 0x00ff00ffu);
    // A pixel left all zero comes back as opaque black.
    EXPECT_EQ(img->pixelRGBA(1, 1), 0x000000ffu);
    // Nothing to encode.
    EXPECT_FALSE(encodeFramePng(RawFrame::copyOf(px.data(), 0, 2, stride), png));
    // Eight pixels need 32 bytes a row, more than the 16-byte stride.
    EXPECT_FALSE(encodeFramePng(RawFrame::copyOf(px.data(), 8, 2, stride), png)) << "stride shorter than a row";
}

}  // namespace
