/*
 * Tests the command dispatch of the JSON front end. It checks case-insensitive name lookup in the
 * dispatcher table and the core proxy table, with no name in both. It checks how a real front end
 * answers unknown, uninitialised, handler-backed and post-quit commands, and the driver-settings
 * job on its own thread. Commands are fed through processCommand and closed by a probe whose
 * unique seqN marks the end of their answers. It also checks the parameter reader's conversions,
 * its error objects and its log lines.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <set>
#include <string>

#include "base/json/JSON.h"
#include "base/core/UniRef.h"
#include "base/threads/UniThread.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "engine/tests/support/EngineRoot.h"
#include "jsonapi/CommandTableJSON.h"
#include "jsonapi/JSONParamReader.h"
#include "jsonapi/JSONProxy_VorlixCore.h"
#include "jsonapi/TableHandlerJSON.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/tests/support/RecordingListener.h"

namespace {

// Alternates case by index parity, with upperFirst choosing whether even indices are upper. For
// example, "makeCall" gives "MaKeCaLl" with true and "mAkEcAlL" with false.
std::string mixedCase(const char* name, bool upperFirst) {
    std::string s(name);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>(((i % 2 == 0) == upperFirst) ? std::toupper(s[i]) : std::tolower(s[i]));
    return s;
}

// Each dispatcher name must be found at its own index in both alternating casings and must be
// absent from the proxy table. Each proxy name must be found at its own index. Lowercased names
// are collected in one set, so a name that appears twice in any casing leaves the set smaller than
// the sum of the two table sizes.
TEST(CommandTables, EveryNameFindsItsOwnEntryInAnyCase) {
    std::set<std::string> seen;
    const auto commands = getDispatcherCommands();
    for (size_t i = 0; i < commands.size(); ++i) {
        const char* name = commands[i].name;
        EXPECT_EQ(findDispatcherCommand(mixedCase(name, true)), static_cast<int>(i)) << name;
        EXPECT_EQ(findDispatcherCommand(mixedCase(name, false)), static_cast<int>(i)) << name;
        EXPECT_EQ(JSONProxy_VorlixCore::findCommand(name), -1) << name << " is in both tables";
        seen.insert(mixedCase(name, false));
    }
    for (const auto& c : JSONProxy_VorlixCore::getCommands()) {
        EXPECT_EQ(JSONProxy_VorlixCore::findCommand(mixedCase(c.name, true)),
                  &c - JSONProxy_VorlixCore::getCommands().data());
        seen.insert(mixedCase(c.name, false));
    }
    EXPECT_EQ(seen.size(), commands.size() + JSONProxy_VorlixCore::getCommands().size()) << "a name twice";
    // The first entry of each table is found in full upper case.
    EXPECT_EQ(findDispatcherCommand("MAKECALL"), 0);
    EXPECT_EQ(JSONProxy_VorlixCore::findCommand("GETNUMLINES"), 0);
    // Same letters, different length, or a non-letter that differs by 32.
    EXPECT_EQ(findDispatcherCommand("makeCal"), -1);
    EXPECT_EQ(findDispatcherCommand("makeCall "), -1);
    EXPECT_FALSE(sameCommandName("a@", "a`"));
}

// A list handler that answers with what it was given.
class EchoTable : public TableHandlerJSON {
public:
    // Returning false for deleteContact makes the front end answer UnknownCommand. Every other
    // command gets back what the handler was given.
    bool handleCommand(const UniStr& command, int appID, int seqN, bool, const JSON_object& params,
                       JSON_object& result, const UniStr& appData) override {
        if (command.view() == "deleteContact") return false;
        result.set("command", command);
        result.set("appID", appID);
        result.set("seqN", seqN);
        result.set("params", params);
        // Only the presence of appData is echoed. The front end itself copies appData into the
        // answer.
        result.set("hasAppData", !appData.isEmpty());
        return true;
    }
};

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture front end uses id 2, with the listener registered on it. Tests may replace
        // it.
        fe = std::make_unique<VorlixCoreJSON>(2, "Vorlix", nullptr);
        l = UniRef<RecordingListener>(new RecordingListener);
        fe->registerListener(l.get());
    }
    // The responses up to and including the one to a probe command, which
    // every front end answers: commands before it that sent nothing leave
    // no trace. One worker keeps the order.
    std::vector<std::string> responses(const std::vector<std::string>& commands) {
        // Answers already recorded are counted so they can be cut off afterwards.
        const size_t before = l->got.count();
        for (const std::string& c : commands) fe->processCommand(UniStr(c.c_str()));
        // A seqN from 1001 upward, unique per call, so the wait matches only this probe's answer.
        const std::string seq = "\"seqN\":" + std::to_string(1000 + ++probes);
        fe->processCommand(UniStr((R"({"command":"probe","params":{},)" + seq + "}").c_str()));
        EXPECT_TRUE(waitFor([&] {
            for (const auto& e : l->got.all())
                if (e.find(seq) != std::string::npos) return true;
            return false;
        }));
        auto all = l->got.all();
        // When nothing new arrived, the whole record is returned unchanged.
        if (all.size() <= before) return all;
        // Removes the probe's answer at the end and every answer from before the call.
        all.pop_back();
        all.erase(all.begin(), all.begin() + static_cast<long>(before));
        return all;
    }

    EngineRoot root;
    std::unique_ptr<VorlixCoreJSON> fe;
    UniRef<RecordingListener> l;
    int probes = 0;
};

TEST_F(Dispatcher, RoutesOfTheTable) {
    // Replaces the fixture's front end, so the listener must be registered on the new one.
    fe = std::make_unique<VorlixCoreJSON>(1, "Vorlix", nullptr);
    fe->registerListener(l.get());
    LogCapture log("VorlixCoreJSON");
    // Before the lists exist, their commands touch nothing.
    EXPECT_EQ(responses({R"({"command":"getVideoComposerCurrentLayout","params":{},"seqN":1})",
                         R"({"command":"SETVIDEOCOMPOSERLAYOUT","params":{},"seqN":2})",
                         R"({"command":"openVideoCaptureDriverSettings","params":{},"seqN":3})",
                         R"({"command":"noSuchCommand","params":{},"seqN":4})",
                         R"({"command":"getcontacts","params":{},"seqN":5})",
                         R"({"command":"GETnumLines","params":{},"seqN":6})"}),
              (std::vector<std::string>{
                  R"(R {"appID":-1,"seqN":4,"broadcast":true,"command":"noSuchCommand","result":{"error":"UnknownCommand"}})",
                  R"(R {"appID":-1,"seqN":5,"broadcast":true,"command":"getcontacts","result":{"error":"UNINITIALIZED"}})",
                  R"(R {"appID":-1,"seqN":6,"broadcast":true,"command":"GETnumLines","result":{"returnValue":0}})"}));
    // The unknown command is also logged as an error.
    EXPECT_TRUE(log.appender().contains("ERROR|Unknown command \"noSuchCommand\"."));

    ASSERT_TRUE(fe->setTableHandler(TableHandlerJSON::CONTACTS, std::make_unique<EchoTable>()));
    // A second handler for the same list is refused, and the first one stays.
    EXPECT_FALSE(fe->setTableHandler(TableHandlerJSON::CONTACTS, std::make_unique<EchoTable>()));
    // appID and appData given in a command are carried to the handler and into the answer. Without
    // them, appID is -1 and no appData appears.
    EXPECT_EQ(responses({R"({"appID":3,"command":"SaveContact","params":{"a":1},"seqN":7,"appData":{"t":1}})",
                         R"({"command":"deleteContact","params":{},"seqN":8})",
                         R"({"command":"getHistory","params":{},"seqN":9})"}),
              (std::vector<std::string>{
                  R"(R {"appID":3,"seqN":7,"broadcast":true,"command":"SaveContact","result":{"command":"SaveContact","appID":3,"seqN":7,"params":{"a":1},"hasAppData":true},"appData":{"t":1}})",
                  R"(R {"appID":-1,"seqN":8,"broadcast":true,"command":"deleteContact","result":{"error":"UnknownCommand"}})",
                  R"(R {"appID":-1,"seqN":9,"broadcast":true,"command":"getHistory","result":{"error":"UNINITIALIZED"}})"}));
}

TEST_F(Dispatcher, DriverSettingsJobRunsOnItsThread) {
    JSON_object params, result;
    ASSERT_TRUE(fe->dispatch(-1, 1, true, UniStr("openVideoCaptureDriverSettings"), params, result, UniStr()));
    ASSERT_TRUE(fe->dispatch(-1, 2, true, UniStr("openVideoCaptureDriverSettings"), params, result, UniStr()));
    // Both calls return true and leave the result empty, the second even while the first job may
    // still be running.
    EXPECT_EQ(result.size(), 0);
    // The job's thread finishes on its own.
    EXPECT_TRUE(waitFor([&] { return !fe->getDriverSettingsThread()->isRunning(); }));
}

TEST_F(Dispatcher, QuittingDropsEveryCommandSilently) {
    // After requestQuit, every command, known or not, returns true and leaves the result empty.
    fe->requestQuit();
    for (const char* name : {"getVideoComposerCurrentLayout", "noSuchCommand", "getContacts", "makeCall"}) {
        JSON_object params, result;
        EXPECT_TRUE(fe->dispatch(-1, 1, true, UniStr(name), params, result, UniStr())) << name;
        EXPECT_EQ(result.size(), 0) << name;
    }
}

// The parameter reader on one parameters object; each row reads one
// member and shows what the result then holds.
TEST(ParamReader, KindsAndErrors) {
    // 5.9 is read as the int 5. Within this row's check, a quoted number is WrongParameter by
    // default and MissingParameter under BY_KIND. An object as an int, or an array as an object,
    // also counts as missing.
    JSON_object params;
    ASSERT_TRUE(params.parse(UniStr(
        R"({"n":5.9,"neg":-3,"qn":"5","s":"a\"b","t":true,"z":null,"o":{"k":1},"arr":[1],"big":12345678901})")));
    struct Row {
        const char* what;
        std::function<bool(JSONParamReader&)> read;
        bool ok;
        const char* result;
    };
    int n = 0;
    int64_t n64 = 0;
    UniStr s;
    bool b = false;
    const JSON_object* o = nullptr;
    // Each row shows the result object after its read. Success leaves it as {}, and a failed
    // required read leaves one error naming the parameter and, for a wrong kind, its JSON text.
    const Row rows[] = {
        {"number prefix", [&](JSONParamReader& r) { return r.requireInt("n", n) && n == 5; }, true, "{}"},
        {"negative", [&](JSONParamReader& r) { return r.requireInt("neg", n) && n == -3; }, true, "{}"},
        {"64 bit", [&](JSONParamReader& r) { return r.requireInt64("big", n64) && n64 == 12345678901; }, true, "{}"},
        {"quoted number", [&](JSONParamReader& r) { return r.requireInt("qn", n); }, false,
         R"({"error":"WrongParameter","paramName":"qn","paramContent":"\"5\""})"},
        {"quoted number by kind", [&](JSONParamReader& r) { return r.requireInt("qn", n, JSONParamReader::BY_KIND); },
         false, R"({"error":"MissingParameter","paramName":"qn"})"},
        {"object counts as absent", [&](JSONParamReader& r) { return r.requireInt("o", n); }, false,
         R"({"error":"MissingParameter","paramName":"o"})"},
        {"string", [&](JSONParamReader& r) { return r.requireString("s", s) && s.view() == "a\"b"; }, true, "{}"},
        {"number is no string", [&](JSONParamReader& r) { return r.requireString("n", s); }, false,
         R"({"error":"WrongParameter","paramName":"n","paramContent":"5.9"})"},
        {"null is no string", [&](JSONParamReader& r) { return r.requireString("z", s); }, false,
         R"({"error":"WrongParameter","paramName":"z","paramContent":"null"})"},
        {"boolean", [&](JSONParamReader& r) { return r.requireBool("t", b) && b; }, true, "{}"},
        {"string is no boolean", [&](JSONParamReader& r) { return r.requireBool("s", b); }, false,
         R"({"error":"WrongParameter","paramName":"s","paramContent":"\"a\\\"b\""})"},
        {"object", [&](JSONParamReader& r) { return r.requireObject("o", o) && o->size() == 1; }, true, "{}"},
        {"array is no object", [&](JSONParamReader& r) { return r.requireObject("arr", o); }, false,
         R"({"error":"MissingParameter","paramName":"arr"})"},
        {"first error only",
         [&](JSONParamReader& r) { return r.requireInt("missing", n) || r.requireString("n", s); }, false,
         R"({"error":"MissingParameter","paramName":"missing"})"},
        {"optional default and reported",
         [&](JSONParamReader& r) {
             int v = 7;
             bool flag = false;
             // The optional reads all fail: "s" and "n" have wrong kinds and are reported,
             // "missing" is silent, and "qn" is not reported because its flag is false. v and flag
             // keep their defaults, and ok() stays true.
             const bool got = r.optionalInt("s", v, true) || r.optionalBool("n", flag, true) ||
                              r.optionalInt("missing", v, true) || r.optionalInt("qn", v, false);
             // finish() writes the reported names into invalidOptionalParameters, in the order
             // they were read.
             r.finish();
             return !got && v == 7 && !flag && r.ok();
         },
         true, R"({"invalidOptionalParameters":"\"s\", \"n\""})"},
        {"optional by kind is silent",
         [&](JSONParamReader& r) {
             UniStr v("d");
             // Under BY_KIND, a wrong kind counts as absent, so nothing is reported, even with
             // reporting on.
             const bool got = r.optionalString("n", v, true, JSONParamReader::BY_KIND);
             r.finish();
             return !got && v.view() == "d";
         },
         true, "{}"},
    };
    for (const Row& row : rows) {
        JSON_object result;
        // Each row gets a fresh result and reader, so one row's errors never show in the next.
        JSONParamReader r(params, result, "VorlixCore", &params, "handler");
        EXPECT_EQ(row.read(r), row.ok) << row.what;
        EXPECT_EQ(std::string(result.toString().c_str()), row.result) << row.what;
    }
}

TEST(ParamReader, LogLinesNameTheClassAndMethod) {
    LogCapture log("VorlixCoreJSON");
    JSON_object params, result;
    ASSERT_TRUE(params.parse(UniStr(R"({"lineNum":"x","mute":1})")));
    // The instance is null, which the log line prints as "(nil)".
    JSONParamReader r(params, result, "VorlixCore", nullptr, "setMicMuted");
    bool mute = false;
    r.optionalBool("mute", mute);
    int line;
    // A wrong optional value logs a WARN line, and a wrong required one logs an ERROR line. Both
    // name "VorlixCore::setMicMuted" from the reader's arguments.
    EXPECT_FALSE(r.requireInt("lineNum", line));
    EXPECT_TRUE(log.appender().contains(
        "WARN |Wrong optional parameter mute while proxying method VorlixCore::setMicMuted, instance (nil): found <1> "
        "must be Boolean."));
    EXPECT_TRUE(log.appender().contains("ERROR|Wrong parameter lineNum while proxying method VorlixCore::setMicMuted"));
    EXPECT_TRUE(log.appender().contains("found <\"x\"> must be Number."));
}

}  // namespace
