#pragma once

#include <cstdint>
#include <memory>
#include <string>

class Application;
class MainLoop;
class UIWindow;

// The application's screen as a local web page: one page (HTML, script and
// style from the resource folder) that shows the window's frames on a
// canvas and sends back pointer presses, moves and releases (as touches),
// keys (into the software keyboard) and device actions. A side panel lists
// what the phone would show outside the application: the badge, local
// notifications, vibrations and the URLs the application asked to open.
//
// The page only ever carries touches, keys and device actions: nothing it
// sends reaches the engine's command interfaces.
//
// Access: the server binds to loopback only. The page's assets are served
// without the token (they are fixed and hold no data); every other request
// and the WebSocket carry the per-install token, kept in a 0600 file. The
// address handed to the person carries the token in its fragment, which a
// browser never sends.
//
// Frames are PNG, sent as binary WebSocket messages when the screen changed,
// at most kMaxFramesPerSecond. Rendering and input run on the main loop;
// encoding and sending on the front's own sender thread.
class WebFront {
public:
    static constexpr int kMaxFramesPerSecond = 15;
    static constexpr int kFrameIntervalMs = 1000 / kMaxFramesPerSecond;
    // The prefix of the WebSocket subprotocol that carries the token.
    static constexpr const char* kProtocolPrefix = "qelphone.";
    // Input lines longer than this close the connection.
    static constexpr size_t kMaxInputLine = 4096;
    static constexpr int kMaxClients = 4;

    struct Options {
        // 127.x.x.x in host order; any other address is refused by start.
        uint32_t bindIp = 0x7F000001;
        // 0 picks a free port.
        int port = 0;
        // The per-install token's file (made 0600 on first start).
        std::string tokenFile;
        // The folder holding "web/index.html", "web/front.js", "web/front.css"
        // (the project's "appdata").
        std::string resourceFolder;
    };

    // window, application and loop are not owned and must outlive the
    // front; the window is drawn and touched on the loop's thread.
    WebFront(UIWindow& window, Application& application, MainLoop& loop, Options options);
    ~WebFront();
    WebFront(const WebFront&) = delete;
    WebFront& operator=(const WebFront&) = delete;

    // Loads the assets and the token, binds and listens. False when the
    // bind address is not loopback, an asset or the token cannot be read
    // or made, or the port cannot be bound. Main thread.
    bool start();
    // Closes every page's connection and the server; idempotent. Main
    // thread.
    void stop();
    bool isRunning() const;

    // The port listened on (0 when stopped).
    int port() const;
    // "http://127.0.0.1:<port>"
    std::string origin() const;
    // The page's address with the token in the fragment:
    // "http://127.0.0.1:<port>/#token=<token>". Empty when stopped.
    std::string address() const;
    // The token (for the program's own tests and scripts).
    std::string token() const;

    // Pages connected now.
    int clientCount() const;
    // Frames sent since start (every page counts one per frame).
    uint64_t framesSent() const;

    // Handles one input line as if a page had sent it (the program's script
    // mode and the tests use the same words). Main thread.
    //   "down <id> <x> <y>", "move <id> <x> <y>", "up <id> <x> <y>",
    //   "cancel", "type <percent-encoded UTF-8>", "key Backspace|Enter",
    //   "device rotate|foreground|inactive|background|proximity-on|
    //    proximity-off|network-up|network-down", "ping <n>" (answered
    //   "pong <n>").
    // False for a line the front does not understand.
    bool handleInput(const std::string& line);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
