/*
 * Serves a fixed set of preloaded page assets over an HTTP server and keeps WebSocket pages
 * connected to the application's window. Each page's reader runs on its connection's worker. It
 * answers ping lines itself and posts every other line to the main loop, where handleInput drives
 * touches, the keyboard and device state. On the main loop, frameIfDue sends changed side-panel
 * JSON and copies the renderer's image when a full frame is wanted or the renderer is dirty, at
 * most once per frame interval. It hands both to the sender thread, which encodes the PNG and
 * writes to every open client. Tasks posted to the main loop check a token that stop replaces, so
 * tasks queued before a stop do nothing.
 */
#include "app/web/WebFront.h"

#include <cairo.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/web/FramePng.h"
#include "base/streams/ByteStream.h"
#include "base/logging/UniLogger.h"
#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/Reachability.h"
#include "ios/platform/audio/SystemSound.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UIKeyboard.h"
#include "ios/platform/ui/UIRenderer.h"
#include "ios/platform/ui/UITouchInjector.h"
#include "ios/platform/ui/UIWindow.h"
#include "net/http/DSocketWebSocket.h"
#include "net/http/HttpServer.h"
#include "net/http/HttpServerListener.h"
#include "net/sockets/ReaderDSocket.h"

namespace {

constexpr int kOpcodeText = 1;
constexpr int kOpcodeBinary = 2;
// Beyond the kMaxClients workers that readers can hold for a whole connection, four more are left
// for other requests.
constexpr int kWorkers = WebFront::kMaxClients + 4;
constexpr int kIoTimeoutMs = 3000;
// How long a page's reader waits before it looks at the stop flag again.
constexpr int kReadSliceMs = 250;
// Points beyond this are no finger on any screen.
constexpr double kMaxCoordinate = 100000;

// Maps a request path to a file in the resource folder's web directory and its Content-Type. "/"
// and "/index.html" share one file.
struct Asset {
    const char* path;
    const char* file;
    const char* type;
};
constexpr Asset kAssets[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/front.js", "front.js", "text/javascript; charset=utf-8"},
    {"/front.css", "front.css", "text/css; charset=utf-8"},
};

// Reads the whole file in binary mode. Returns false when the file cannot be opened or the stream
// reports a hard error.
bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return !in.bad();
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding; false for a broken escape.
bool percentDecode(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // A '%' needs two characters after it: "a%4" fails here, while "a%41" decodes to "aA".
        if (i + 2 >= in.size()) return false;
        int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Only a word that strtod consumes whole, that is finite and that lies within ±kMaxCoordinate is
// accepted. So "12px" and "inf" are refused.
bool parseNumber(const std::string& word, double& value) {
    if (word.empty()) return false;
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    return end && *end == '\0' && std::isfinite(value) && std::fabs(value) <= kMaxCoordinate;
}

// Splits on any whitespace, so repeated spaces give no empty words.
std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

}  // namespace

// ---------------------------------------------------------------- impl

struct WebFront::Impl : public HttpServerListener {
    Impl(WebFront& front, UIWindow& window, Application& application, MainLoop& loop, Options options)
        : front(front), window(window), application(application), loop(loop), options(std::move(options)),
          log(UniLogger::getLogger("qelphone.WebFront")) {}

    // ---- HTTP side (worker threads)

    HttpActionResult handleRequest(const Url& request, unsigned, int) override {
        // Only the preloaded assets are answered, and an empty path counts as "/". The body is
        // sent raw with the asset's Content-Type header.
        HttpActionResult result;
        const std::string path(request.getPath());
        auto it = assetBodies.find(path.empty() ? "/" : path);
        if (it == assetBodies.end()) {
            result.setError(404, "Not found");
            return result;
        }
        result.setRawMode(true);
        result.setRawText(UniStr(std::string_view(it->second.second)));
        result.setContentHeader(UniStr(std::string("Content-Type: ") + it->second.first + "\r\n"));
        return result;
    }

    // Refuses new pages once stopping is set or when kMaxClients are connected. The check takes
    // clientMutex, the lock that onWebSocketOpen adds under.
    bool acceptWebSocket(DSocketWebSocket*) override {
        std::lock_guard lock(clientMutex);
        return !stopping && static_cast<int>(clients.size()) < kMaxClients;
    }

    // The page is a client from its open to its close; its reader runs
    // here, on the connection's worker.
    void onWebSocketOpen(DSocketWebSocket* socket) override {
        {
            std::lock_guard lock(clientMutex);
            // The list's reference keeps the socket alive while the sender thread writes to it. It
            // is released only after the reader ends and the socket is out of the list.
            socket->addRef();
            clients.push_back(socket);
        }
        // A new page gets the panel and a full frame even when nothing changed since the last
        // send.
        panelWanted = true;
        wantFullFrame();
        readPage(socket);
        {
            std::lock_guard lock(clientMutex);
            for (auto it = clients.begin(); it != clients.end(); ++it) {
                if (*it == socket) {
                    clients.erase(it);
                    break;
                }
            }
        }
        // The socket leaves clients before it is closed, so the sender no longer picks it up. The
        // timer is then rechecked on the main loop and stops if this was the last page.
        socket->close();
        socket->release();
        postToMain([this] { updateTimer(); });
    }

    void readPage(DSocketWebSocket* socket) {
        ReaderDSocket* reader = socket->getReader();
        if (!reader) return;
        // Short read timeouts let the loop see stopping within about kReadSliceMs.
        reader->setTimeout(kReadSliceMs);
        std::string pending;
        char buffer[4096];
        while (!stopping.load() && socket->getState() == DSocketWebSocket::STATE_OPEN) {
            int n = reader->read(buffer, sizeof buffer);
            // A timeout is not an error. Only end of stream or a read failure ends the reader.
            if (n == AbstractByteStream::SOCKET_TIMEOUT) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t start = 0;
            // Takes each complete line and drops a trailing CR. The unterminated tail stays in
            // pending for the next read: "down 1 5 5\nmo" posts one line and keeps "mo".
            for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
                std::string line = pending.substr(start, nl - start);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.rfind("ping ", 0) == 0) {
                    // Answered here: the bare round trip, past no main loop.
                    std::string answer = "pong " + line.substr(5);
                    socket->writeFrame(kOpcodeText, answer.data(), static_cast<int>(answer.size()));
                    continue;
                }
                // The line is copied into the task because handleInput and the injector belong to
                // the main thread. A frame check follows so the input's effect shows without
                // waiting for the timer.
                postToMain([this, line] {
                    front.handleInput(line);
                    frameIfDue();
                });
            }
            pending.erase(0, start);
            // After the erase only an unterminated remainder is left, so a line longer than
            // kMaxInputLine with no newline yet ends the connection.
            if (pending.size() > kMaxInputLine) {
                log->warn("A page sent an overlong input line; connection closed");
                break;
            }
        }
        reader->release();
    }

    // ---- main thread

    void postToMain(std::function<void()> task) {
        // Tasks hold only a weak reference to the token. After stop replaces it, tasks already
        // queued find it expired and skip their work.
        std::weak_ptr<int> alive = aliveToken;
        loop.async([alive, task = std::move(task)] {
            if (alive.lock()) task();
        });
    }

    // The flag is atomic because readers set it from worker threads. The frame itself is taken
    // later on the main loop.
    void wantFullFrame() {
        fullFrameWanted = true;
        postToMain([this] {
            updateTimer();
            frameIfDue();
        });
    }

    // Runs on the main loop. Starts the repeating frame timer when a page is connected and cancels
    // it when none are left or the front is stopping.
    void updateTimer() {
        bool any;
        {
            std::lock_guard lock(clientMutex);
            any = !clients.empty() && !stopping;
        }
        if (any && !timer) {
            timer = loop.every(kFrameIntervalMs, [this] { frameIfDue(); });
        } else if (!any && timer) {
            loop.cancel(timer);
            timer = 0;
        }
    }

    // A frame (and the side panel) when something changed and the last
    // frame is at least one interval old.
    void frameIfDue() {
        if (!running) return;
        {
            std::lock_guard lock(clientMutex);
            if (clients.empty()) return;
        }
        const int64_t now = loop.nowMs();
        // The panel is checked on every call, even when no frame is due.
        sendPanelIfChanged();
        // Nothing to send when the screen is unchanged and no page asked for a full frame.
        if (!fullFrameWanted.load() && !renderer->isDirty()) return;
        // Not yet: the repeating timer comes back for it.
        if (lastFrameMs != INT64_MIN && now - lastFrameMs < kFrameIntervalMs) return;
        // The flag is cleared only once a frame is taken, so a request that arrives within the
        // interval waits for the timer.
        fullFrameWanted = false;
        std::shared_ptr<UIImage> image = renderer->image();
        if (!image || !image->surface()) return;
        cairo_surface_t* s = image->surface();
        // Pending drawing is flushed into the surface before its memory is copied. The copy is
        // made here so the sender thread never reads the renderer's surface.
        cairo_surface_flush(s);
        RawFrame frame = RawFrame::copyOf(cairo_image_surface_get_data(s), cairo_image_surface_get_width(s),
                                          cairo_image_surface_get_height(s), cairo_image_surface_get_stride(s));
        lastFrameMs = now;
        {
            std::lock_guard lock(sendMutex);
            // Only the newest frame is kept. If the sender has not taken the previous one, it is
            // replaced, so a slow sender skips frames rather than queueing them.
            pendingFrame = std::move(frame);
            hasPendingFrame = true;
        }
        sendWake.notify_one();
    }

    // Builds the panel's state message by hand: strings pass through jsonString and numbers
    // through to_string. "network" is false while handleInput holds the network down.
    std::string panelJson() const {
        std::string j = "{\"type\":\"state\"";
        j += ",\"width\":" + std::to_string(window.bounds().size.width);
        j += ",\"height\":" + std::to_string(window.bounds().size.height);
        j += ",\"scale\":" + std::to_string(renderer->scale());
        j += ",\"badge\":" + std::to_string(application.applicationIconBadgeNumber());
        j += ",\"notifications\":[";
        bool first = true;
        for (const LocalNotification& n : application.presentedLocalNotifications()) {
            if (!first) j += ",";
            first = false;
            j += "{\"body\":" + jsonString(n.alertBody) + ",\"sound\":" + jsonString(n.soundName) +
                 ",\"badge\":" + std::to_string(n.applicationIconBadgeNumber) + "}";
        }
        j += "],\"vibrations\":" + std::to_string(vibrationCount());
        j += ",\"urls\":[";
        first = true;
        for (const std::string& u : application.openedURLs()) {
            if (!first) j += ",";
            first = false;
            j += jsonString(u);
        }
        j += "],\"orientation\":" + std::to_string(application.deviceOrientation());
        j += ",\"appState\":" + std::to_string(static_cast<int>(application.applicationState()));
        j += ",\"proximity\":" + std::string(application.proximityState() ? "true" : "false");
        j += ",\"network\":" + std::string(networkDown ? "false" : "true");
        j += "}";
        return j;
    }

    // Counts every vibrate among all system sounds played, so the page sees a new vibration as a
    // rise in the count.
    static size_t vibrationCount() {
        size_t n = 0;
        for (const SystemSoundRecord& r : SystemSounds::played())
            if (r.id == kSystemSoundID_Vibrate) ++n;
        return n;
    }

    void sendPanelIfChanged() {
        std::string j = panelJson();
        // Sends when the JSON differs from the last one or a page asked for the panel. panelWanted
        // is consumed only when the JSON is unchanged.
        if (j == lastPanel && !panelWanted.exchange(false)) return;
        lastPanel = j;
        {
            std::lock_guard lock(sendMutex);
            pendingTexts.push_back(std::move(j));
        }
        sendWake.notify_one();
    }

    // ---- sender thread

    void sendLoop() {
        std::vector<uint8_t> png;
        for (;;) {
            RawFrame frame;
            bool haveFrame = false;
            std::vector<std::string> texts;
            {
                std::unique_lock lock(sendMutex);
                // Wakes for a stop, a frame or panel texts. All queued texts are taken at once,
                // and the frame is taken only when one is pending.
                sendWake.wait(lock, [this] { return senderStop || hasPendingFrame || !pendingTexts.empty(); });
                if (senderStop) return;
                texts.swap(pendingTexts);
                if (hasPendingFrame) {
                    frame = std::move(pendingFrame);
                    hasPendingFrame = false;
                    haveFrame = true;
                }
            }
            // Encoding runs outside both locks, so the main loop can post the next frame
            // meanwhile. A failed encode still lets the texts go out.
            if (haveFrame && !encodeFramePng(frame, png)) haveFrame = false;
            std::vector<DSocketWebSocket*> targets;
            {
                std::lock_guard lock(clientMutex);
                for (DSocketWebSocket* c : clients) {
                    if (c->getState() != DSocketWebSocket::STATE_OPEN) continue;
                    // Each target is referenced under clientMutex, so a reader that removes and
                    // releases its socket cannot free it during the writes below.
                    c->addRef();
                    targets.push_back(c);
                }
            }
            for (DSocketWebSocket* c : targets) {
                // Texts go before the frame, so each page gets the panel ahead of the image.
                // framesSent counts one per frame written to a page.
                for (const std::string& t : texts) c->writeFrame(kOpcodeText, t.data(), static_cast<int>(t.size()));
                if (haveFrame && c->writeFrame(kOpcodeBinary, png.data(), static_cast<int>(png.size())) > 0)
                    ++framesSent;
                c->release();
            }
        }
    }

    WebFront& front;
    UIWindow& window;
    Application& application;
    MainLoop& loop;
    Options options;
    UniLogger* log;

    std::shared_ptr<int> aliveToken = std::make_shared<int>(0);
    std::unique_ptr<HttpServer> server;
    // path -> (content type, body); fixed once started.
    std::map<std::string, std::pair<std::string, std::string>> assetBodies;
    std::string token;
    // Set by start and stop. frameIfDue and handleInput do nothing while it is false.
    bool running = false;

    // Main thread.
    std::unique_ptr<UIRenderer> renderer;
    std::unique_ptr<UITouchInjector> injector;
    std::map<long, int> touches;  // the page's pointer id -> injector id
    MainLoop::Id timer = 0;
    // INT64_MIN means no frame yet, so the interval never holds back the first frame.
    int64_t lastFrameMs = INT64_MIN;
    std::string lastPanel;
    // True while handleInput has installed a flag source that reports zero flags. stop removes
    // that source.
    bool networkDown = false;

    std::atomic<bool> fullFrameWanted{false};
    std::atomic<bool> panelWanted{false};
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> framesSent{0};

    mutable std::mutex clientMutex;
    std::vector<DSocketWebSocket*> clients;  // each holds a reference

    std::mutex sendMutex;
    std::condition_variable sendWake;
    RawFrame pendingFrame;
    bool hasPendingFrame = false;
    std::vector<std::string> pendingTexts;
    // Guarded by sendMutex like the rest of this group, so the sender's wait cannot miss it.
    bool senderStop = false;
    std::thread sender;
};

// ---------------------------------------------------------------- front

WebFront::WebFront(UIWindow& window, Application& application, MainLoop& loop, Options options)
    : m_impl(std::make_unique<Impl>(*this, window, application, loop, std::move(options))) {}

// Stopping here joins the workers and the sender before Impl, which they use, is destroyed.
WebFront::~WebFront() { stop(); }

bool WebFront::start() {
    Impl& d = *m_impl;
    if (d.running) return false;
    // In host order the top byte is the first octet: 0x7F000001 passes and 0xC0A80001 is refused.
    if ((d.options.bindIp >> 24) != 127) {
        d.log->error("The web front binds to loopback only");
        return false;
    }
    // Assets are read once into memory. A later change to the files takes effect only at the next
    // start.
    d.assetBodies.clear();
    for (const Asset& a : kAssets) {
        std::string body;
        if (!readFile(d.options.resourceFolder + "/web/" + a.file, body)) {
            d.log->error("Cannot read the page's %s", a.file);
            return false;
        }
        d.assetBodies[a.path] = {a.type, std::move(body)};
    }
    UniStr token = HttpServer::loadAccessToken(d.options.tokenFile.c_str());
    if (token.isEmpty()) {
        d.log->error("Cannot read or make the web front's token");
        return false;
    }
    d.token.assign(token.view());

    d.server = std::make_unique<HttpServer>(d.options.bindIp, d.options.port, kWorkers, kIoTimeoutMs, 1);
    // Only the asset paths are public. Everything else, the WebSocket included, goes through the
    // guard set up with the token.
    HttpServer::PageAccess page;
    for (const Asset& a : kAssets) page.publicPaths.push_back(a.path);
    page.allowOwnOrigin = true;
    page.webSocketProtocolPrefix = kProtocolPrefix;
    d.server->setPageAccess(page);
    d.server->setListener(&d);
    // On failure the listener is cleared before the server is destroyed, and running stays false,
    // so start can be tried again.
    if (!d.server->enableLocalGuard(token) || !d.server->start()) {
        d.server->setListener(nullptr);
        d.server.reset();
        return false;
    }
    // The renderer and injector exist only while running. frameIfDue and handleInput return early
    // otherwise.
    d.renderer = std::make_unique<UIRenderer>(&d.window, d.application.screenScale());
    d.injector = std::make_unique<UITouchInjector>(&d.window);
    d.stopping = false;
    d.senderStop = false;
    // The sender captures d by reference. stop joins it before Impl can go away.
    d.sender = std::thread([&d] { d.sendLoop(); });
    d.running = true;
    return true;
}

void WebFront::stop() {
    Impl& d = *m_impl;
    if (!d.running) return;
    d.running = false;
    // stopping makes readers leave within a read slice and acceptWebSocket refuse new pages. Each
    // open page is also closed with status 1001.
    d.stopping = true;
    {
        std::lock_guard lock(d.clientMutex);
        for (DSocketWebSocket* c : d.clients) c->closeWithStatus(1001);
    }
    d.server->stop();
    // Joins the workers: every page's reader has given its socket back.
    d.server->setListener(nullptr);
    d.server.reset();
    {
        // The sender stops only after the server, once every reader has released its socket.
        // senderStop is set under sendMutex so the sender's wait cannot miss it.
        std::lock_guard lock(d.sendMutex);
        d.senderStop = true;
    }
    d.sendWake.notify_one();
    if (d.sender.joinable()) d.sender.join();
    if (d.timer) d.loop.cancel(d.timer);
    d.timer = 0;
    // Touches still pressed are cancelled so the window is not left with a finger down.
    if (d.injector && d.injector->touchesDown()) d.injector->cancel();
    d.touches.clear();
    d.injector.reset();
    d.renderer.reset();
    // Restores the default reachability source if a page took the network down.
    if (d.networkDown) {
        Reachability::setFlagSource({});
        Reachability::flagsMayHaveChanged();
        d.networkDown = false;
    }
    // A fresh token expires the old one, so tasks still queued on the main loop do nothing.
    d.aliveToken = std::make_shared<int>(0);
}

bool WebFront::isRunning() const { return m_impl->running; }

int WebFront::port() const { return m_impl->server ? m_impl->server->getPort() : 0; }

std::string WebFront::origin() const { return m_impl->server ? m_impl->server->ownOrigin() : std::string(); }

std::string WebFront::address() const {
    if (!m_impl->running) return std::string();
    return origin() + "/#token=" + m_impl->token;
}

std::string WebFront::token() const { return m_impl->token; }

int WebFront::clientCount() const {
    std::lock_guard lock(m_impl->clientMutex);
    return static_cast<int>(m_impl->clients.size());
}

uint64_t WebFront::framesSent() const { return m_impl->framesSent.load(); }

bool WebFront::handleInput(const std::string& line) {
    Impl& d = *m_impl;
    if (!d.running) return false;
    const std::vector<std::string> w = splitWords(line);
    if (w.empty()) return false;
    const std::string& verb = w[0];

    if (verb == "down" || verb == "move" || verb == "up") {
        double x, y;
        // Exactly four words are needed: verb, id, x and y. Both coordinates must pass
        // parseNumber, and the id must be a whole base-10 number.
        if (w.size() != 4 || !parseNumber(w[2], x) || !parseNumber(w[3], y)) return false;
        char* end = nullptr;
        const long id = std::strtol(w[1].c_str(), &end, 10);
        if (!end || *end) return false;
        const CGPoint point{x, y};
        auto it = d.touches.find(id);
        if (verb == "down") {
            // A press the page never released (a lost pointer) ends first.
            if (it != d.touches.end()) {
                d.injector->end(it->second);
                d.touches.erase(it);
            }
            d.touches[id] = d.injector->begin(point);
            return true;
        }
        // move or up for an id with no press is refused. up moves to its point first, so the
        // release lands where the pointer was.
        if (it == d.touches.end()) return false;
        d.injector->move(it->second, point);
        if (verb == "up") {
            d.injector->end(it->second);
            d.touches.erase(it);
        }
        return true;
    }
    if (verb == "cancel" && w.size() == 1) {
        if (d.injector->touchesDown()) d.injector->cancel();
        d.touches.clear();
        return true;
    }
    if (verb == "type" && w.size() == 2) {
        std::string text;
        if (!percentDecode(w[1], text)) return false;
        // Keys carry characters; controls have their own words.
        std::string clean;
        // Control characters, decoded newlines among them, are dropped: "a%0Ab" types "ab".
        for (unsigned char c : text)
            if (c >= 0x20 && c != 0x7F) clean += static_cast<char>(c);
        if (clean.empty()) return false;
        return UIKeyboard::shared().type(clean);
    }
    if (verb == "key" && w.size() == 2) {
        if (w[1] == "Backspace") return UIKeyboard::shared().pressDelete();
        if (w[1] == "Enter") return UIKeyboard::shared().pressReturn();
        return false;
    }
    if (verb == "device" && w.size() == 2) {
        const std::string& a = w[1];
        Application& app = d.application;
        if (a == "rotate") {
            // Indexed by the current orientation to give the next one. A value outside 0..6 is
            // treated as index 0.
            static constexpr int kNext[] = {1, 3, 4, 2, 1, 1, 1};  // upright, left, upside down, right
            const int o = app.deviceOrientation();
            app.driveOrientation(kNext[(o >= 0 && o <= 6) ? o : 0]);
        } else if (a == "foreground") {
            app.driveState(Application::STATE_ACTIVE);
        } else if (a == "inactive") {
            app.driveState(Application::STATE_INACTIVE);
        } else if (a == "background") {
            app.driveState(Application::STATE_BACKGROUND);
        } else if (a == "proximity-on" || a == "proximity-off") {
            app.driveProximity(a == "proximity-on");
        } else if (a == "network-down") {
            // While this source is installed, reachability sees zero flags, until network-up or
            // stop removes it.
            Reachability::setFlagSource([](bool, uint32_t& flags) {
                flags = 0;
                return true;
            });
            d.networkDown = true;
            Reachability::flagsMayHaveChanged();
        } else if (a == "network-up") {
            Reachability::setFlagSource({});
            d.networkDown = false;
            Reachability::flagsMayHaveChanged();
        } else {
            return false;
        }
        // Device actions change what the panel shows, so the next frame check resends it.
        d.panelWanted = true;
        return true;
    }
    // A ping that reaches here, as from script mode, is accepted with no answer. Page pings are
    // answered in readPage.
    if (verb == "ping" && w.size() == 2) return true;
    return false;
}
