// The web front's costs beside their floors: a touch sent on the page's
// socket until the frame it changed arrives, beside a bare echo round trip
// on the same server in the same program; encoding one 640 x 1136 screen as
// PNG beside copying its raw pixels.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/web/FramePng.h"
#include "app/web/WebFront.h"
#include "app/web/tests/support/PageWindow.h"
#include "app/web/tests/support/WebClient.h"
#include "base/tests/support/TempDir.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UIImageView.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UIRenderer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The page's window with a screen background and a line of text, as the
// application's screens are.
void dressUp(web_test::PageWindow& page) {
    auto bkd = UIImage::imageWithContentsOfFile(VORLIX_PROJECT_APPDATA "/images/bkd.png");
    auto view = std::make_shared<UIImageView>(CGRect{0, 0, 320, 568}, bkd);
    page.window->insertSubview(view, 0);
    auto label = std::make_shared<UILabel>(CGRect{20, 240, 280, 30});
    label->setText("Verifying Account Information");
    page.window->addSubview(label);
}

// The window, its front and the main loop on a thread of their own; the
// benchmark's thread is the page.
class Front {
public:
    Front() {
        m_thread = std::thread([this] {
            MainLoop loop{MainLoop::Clock::REAL};
            MainLoop::setMain(&loop);
            web_test::PageWindow page;
            dressUp(page);
            WebFront::Options o;
            o.tokenFile = m_dir / "front.token";
            o.resourceFolder = VORLIX_PROJECT_APPDATA;
            WebFront front(*page.window, Application::shared(), loop, o);
            const bool ok = front.start();
            {
                std::lock_guard lock(m_mutex);
                m_port = ok ? front.port() : -1;
                m_token = front.token();
                m_loop = &loop;
            }
            m_ready.notify_all();
            if (ok) loop.run();
            front.stop();
            MainLoop::setMain(nullptr);
        });
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_port != 0; });
    }
    ~Front() {
        if (m_port > 0) m_loop->quit();
        m_thread.join();
    }
    bool open(web_test::WsClient& ws) {
        return m_port > 0 &&
               ws.open(m_port, {"Sec-WebSocket-Protocol: qelphone." + m_token}).rfind("HTTP/1.1 101", 0) == 0;
    }

private:
    TempDir m_dir;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    int m_port = 0;
    std::string m_token;
    MainLoop* m_loop = nullptr;
};

// The next message of the opcode; false after 5 s.
bool next(web_test::WsClient& ws, int opcode) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
        for (const auto& m : ws.take())
            if (m.opcode == opcode) return true;
        std::this_thread::yield();
    }
    return false;
}

void BM_TouchToFrame(benchmark::State& state) {
    Front front;
    web_test::WsClient ws;
    if (!front.open(ws) || !next(ws, 2)) return state.SkipWithError("no page");
    for (auto _ : state) {
        // Past the frame limit, so the touch's own frame goes at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(WebFront::kFrameIntervalMs + 5));
        ws.take();
        const auto t0 = Clock::now();
        ws.sendText("down 1 100 60\n");  // the button lights up
        if (!next(ws, 2)) return state.SkipWithError("no frame");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(WebFront::kFrameIntervalMs + 5));
        ws.sendText("up 1 100 60\n");
        next(ws, 2);
    }
}
BENCHMARK(BM_TouchToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_EchoRoundTrip(benchmark::State& state) {
    Front front;
    web_test::WsClient ws;
    if (!front.open(ws) || !next(ws, 2)) return state.SkipWithError("no page");
    for (auto _ : state) {
        ws.take();
        ws.sendText("ping 1\n");
        if (!next(ws, 1)) return state.SkipWithError("no pong");
    }
}
BENCHMARK(BM_EchoRoundTrip)->Unit(benchmark::kMicrosecond);

// One screen as the renderer leaves it, at the phone's scale 2.
RawFrame screen() {
    MainLoop loop{MainLoop::Clock::VIRTUAL};
    MainLoop::setMain(&loop);
    RawFrame f;
    {
        web_test::PageWindow page;
        dressUp(page);
        UIRenderer renderer(page.window.get(), 2);
        auto image = renderer.image();
        cairo_surface_t* s = image->surface();
        cairo_surface_flush(s);
        f = RawFrame::copyOf(cairo_image_surface_get_data(s), cairo_image_surface_get_width(s),
                             cairo_image_surface_get_height(s), cairo_image_surface_get_stride(s));
    }
    MainLoop::setMain(nullptr);
    return f;
}

void BM_EncodePng(benchmark::State& state) {
    RawFrame f = screen();
    std::vector<uint8_t> png;
    for (auto _ : state) {
        encodeFramePng(f, png);
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["bytes"] = static_cast<double>(png.size());
    state.counters["pixels"] = f.width * f.height;
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

void BM_CopyRawPixels(benchmark::State& state) {
    RawFrame f = screen();
    for (auto _ : state) {
        RawFrame copy = RawFrame::copyOf(f.pixels.data(), f.width, f.height, f.stride);
        benchmark::DoNotOptimize(copy.pixels.data());
    }
    state.counters["bytes"] = static_cast<double>(f.pixels.size());
}
BENCHMARK(BM_CopyRawPixels)->Unit(benchmark::kMicrosecond);

}  // namespace
