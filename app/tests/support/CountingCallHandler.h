#pragma once

#include <map>
#include <string>

#include "app/CallHandler.h"

// A call handler that only counts what the controller asks of it.
class CountingCallHandler : public qel::CallHandler {
public:
    std::map<std::string, int> calls;
    std::string number, password;
    // Filled by makeCallToNumber, which moves the callback in and does not call it.
    qel::CallHandler::MakeCallResult lastResult;

    // Uses find rather than operator[], so asking about a name never called returns 0 without
    // adding an entry. This is also what lets the method be const.
    int count(const std::string& what) const {
        auto it = calls.find(what);
        return it == calls.end() ? 0 : it->second;
    }

    std::string version() const override { return "test"; }
    std::string buildNumber() const override { return "0"; }
    void setDelegate(std::weak_ptr<qel::CallHandlerDelegate>) override { ++calls["setDelegate"]; }
    // setNumber and setPassword keep the latest value and are not counted in calls.
    void setNumber(const std::string& n) override { number = n; }
    void setPassword(const std::string& p) override { password = p; }
    void login() override { ++calls["login"]; }
    void logout() override { ++calls["logout"]; }
    void setMicMutedDefault(bool) override { ++calls["setMicMutedDefault"]; }
    void setMicMuted(bool) override { ++calls["setMicMuted"]; }
    void setCameraPrivacy(bool) override { ++calls["setCameraPrivacy"]; }
    void sendDTMF(const std::string&) override { ++calls["sendDTMF"]; }
    void makeCallToNumber(const std::string&, MakeCallResult result) override {
        ++calls["makeCall"];
        lastResult = std::move(result);
    }
    void answerCall() override { ++calls["answerCall"]; }
    void endCall() override { ++calls["endCall"]; }
};
