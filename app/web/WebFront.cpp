#include "app/web/WebFront.h"

struct WebFront::Impl {};

WebFront::WebFront(UIWindow&, Application&, MainLoop&, Options) : m_impl(std::make_unique<Impl>()) {}
WebFront::~WebFront() = default;
bool WebFront::start() { return false; }
void WebFront::stop() {}
bool WebFront::isRunning() const { return false; }
int WebFront::port() const { return 0; }
std::string WebFront::origin() const { return std::string(); }
std::string WebFront::address() const { return std::string(); }
std::string WebFront::token() const { return std::string(); }
int WebFront::clientCount() const { return 0; }
uint64_t WebFront::framesSent() const { return 0; }
bool WebFront::handleInput(const std::string&) { return false; }
