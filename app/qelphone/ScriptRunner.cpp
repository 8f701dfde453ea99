#include "app/qelphone/ScriptRunner.h"

struct ScriptRunner::State {};
bool ScriptStep::parse(const AppValue&, ScriptStep&, std::string& error) { error = "not yet"; return false; }
bool ScriptStep::parseScript(const std::string&, std::vector<ScriptStep>&, std::string& error) { error = "not yet"; return false; }
ScriptRunner::ScriptRunner(UIWindow&, MainLoop&, NotificationCenter&, DeviceAction, std::string) : m_state(new State) {}
ScriptRunner::~ScriptRunner() = default;
bool ScriptRunner::run(const ScriptStep&, std::string&) { return false; }
int ScriptRunner::runAll(const std::vector<ScriptStep>&, std::string&) { return 1; }
bool ScriptRunner::findText(const std::string&, CGPoint&) const { return false; }
