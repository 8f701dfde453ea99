#include "app/qelphone/DemoServers.h"

DemoServers::Paths DemoServers::defaultPaths() { return {}; }
DemoServers::DemoServers(std::string folder, Paths paths) : m_folder(std::move(folder)), m_paths(std::move(paths)) {}
DemoServers::~DemoServers() { stop(); }
bool DemoServers::start(std::string& error) { error = "not yet"; return false; }
void DemoServers::stop() {}
std::string DemoServers::providerURL() const { return {}; }
std::string DemoServers::providerCAFile() const { return {}; }
std::string DemoServers::productFile() const { return {}; }
std::string DemoServers::peerAddress() const { return {}; }
