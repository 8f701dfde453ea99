// Parse and write of the engine's JSON texts beside nlohmann::json and RapidJSON.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>

#include "base/json/JSON.h"

namespace {

// A command of the application interface, about 1 KB.
std::string commandEnvelope() {
    std::string s = R"({"command":"makeCall","requestId":1042,"appID":"com.example.vrs","params":{)"
                    R"("uri":"sip:+15551234567@relay.example.com;user=phone","line":0,"video":true,)"
                    R"("audio":true,"bandwidth":2048,"displayName":"J\u00fcrgen M\u00fcller",)"
                    R"("headers":[{"name":"X-Language","value":"ASL"},{"name":"X-Account","value":"98765"}],)"
                    R"("media":{"audio":{"codecs":["G722.1C","G722.1","PCMU","PCMA"],"dtmf":"rfc2833"},)"
                    R"("video":{"codecs":["H264","H263","H261"],"maxWidth":1280,"maxHeight":720,"fps":30,)"
                    R"("fec":true,"nack":true,"profileLevelId":"42e01f","packetizationMode":1},)"
                    R"("presentation":{"enabled":false,"role":"slides"}},)"
                    R"("security":{"srtp":"mandatory","dtls":true,"fingerprint":"sha-256 AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89"},)"
                    R"("location":{"lat":40.7128,"lon":-74.0060,"accuracy":12.5,"address":"1 Main St\/Suite 2"},)"
                    R"("flags":[true,false,null,1,2,3],"note":"line one\nline two \"quoted\" tab\there"}})";
    return s;
}

// A contact list of about 100 KB.
std::string contactList() {
    // Each pass appends one contact object. The loop stops once the text reaches 100 KiB (102,400
    // bytes), so the text ends a little past that, and then the closing "]}" is added.
    std::string s = R"({"event":"contactsNotification","contacts":[)";
    for (int i = 0; s.size() < 100 * 1024; ++i) {
        // A comma goes before every contact except the first, which keeps the array valid.
        if (i) s += ',';
        std::string n = std::to_string(i);
        s += R"({"id":)" + n + R"(,"name":"Contact )" + n + R"( Ren\u00e9e \u4e2d\u6587","uri":"sip:user)" + n +
             R"(@example.com","phone":"+1555)" + n + R"(","favorite":)" + (i % 3 ? "false" : "true") +
             R"(,"presence":"AVAILABLE","groups":["family","work"],"speedDial":)" + std::to_string(i % 10) +
             R"(,"note":"met at \"conf\" \/ 2014"})";
    }
    s += "]}";
    return s;
}

// A function-local static builds each text once, on the first call, and returns the same string
// afterwards. The registrations at the end call these during start-up, before any benchmark runs.
const std::string& envelope() {
    static const std::string s = commandEnvelope();
    return s;
}

const std::string& contacts() {
    static const std::string s = contactList();
    return s;
}

// Runs body once per iteration and counts the text's bytes.
template <class Body>
void overText(benchmark::State& state, const std::string& text, Body body) {
    for (auto _ : state) body();
    // Bytes are counted as iterations times the input's length for every kind of run, so the write
    // benchmarks report input bytes per second, not output bytes. For example, 1,000 iterations
    // over a 100,000-byte text count 100,000,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Vorlix_Parse(benchmark::State& state, const std::string& text) {
    overText(state, text, [&] {
        // A fresh object is made each iteration, so its construction and destruction are timed
        // along with the parse. The result goes to DoNotOptimize so the call cannot be dropped.
        JSON_object o;
        bool ok = o.parse(text);
        benchmark::DoNotOptimize(ok);
    });
}

void BM_Vorlix_Write(benchmark::State& state, const std::string& text) {
    // The text is parsed once, outside the loop, so only serialisation is timed. The parse result
    // is not checked here.
    JSON_object o;
    o.parse(text);
    overText(state, text, [&] {
        std::string out = o.toStdString();
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_Vorlix_WriteUniStr(benchmark::State& state, const std::string& text) {
    // This is the same as the write above, but it produces the engine's UniStr, so that cost can
    // be set beside the std::string output.
    JSON_object o;
    o.parse(text);
    overText(state, text, [&] {
        UniStr out = o.toString();
        benchmark::DoNotOptimize(out.c_str());
    });
}

void BM_Vorlix_ParseWrite(benchmark::State& state, const std::string& text) {
    // Parse and write both run in each iteration, giving the full round trip.
    overText(state, text, [&] {
        JSON_object o;
        o.parse(text);
        std::string out = o.toStdString();
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_Nlohmann_Parse(benchmark::State& state, const std::string& text) {
    overText(state, text, [&] {
        // nlohmann::json::parse throws on malformed text, and a throw would end the run.
        auto j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    });
}

void BM_Nlohmann_Write(benchmark::State& state, const std::string& text) {
    auto j = nlohmann::json::parse(text);
    overText(state, text, [&] {
        // dump() with no argument writes compact text without indentation, like the other writers
        // here.
        std::string out = j.dump();
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_Nlohmann_ParseWrite(benchmark::State& state, const std::string& text) {
    overText(state, text, [&] {
        auto j = nlohmann::json::parse(text);
        std::string out = j.dump();
        benchmark::DoNotOptimize(out.data());
    });
}

std::string rapidWrite(const rapidjson::Document& d) {
    // Writer, unlike a pretty-printing writer, gives compact output. The buffer is copied into a
    // std::string so the result matches what the other libraries return, and that copy is timed.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    d.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

void BM_RapidJSON_Parse(benchmark::State& state, const std::string& text) {
    overText(state, text, [&] {
        // A new Document is made per iteration, so its allocator set-up is timed. HasParseError is
        // passed out to keep the parse from being dropped.
        rapidjson::Document d;
        d.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(d.HasParseError());
    });
}

void BM_RapidJSON_Write(benchmark::State& state, const std::string& text) {
    // The tree is built once, so only Accept and the copy into a std::string are timed.
    rapidjson::Document d;
    d.Parse(text.c_str(), text.size());
    overText(state, text, [&] {
        std::string out = rapidWrite(d);
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_RapidJSON_ParseWrite(benchmark::State& state, const std::string& text) {
    overText(state, text, [&] {
        rapidjson::Document d;
        d.Parse(text.c_str(), text.size());
        std::string out = rapidWrite(d);
        benchmark::DoNotOptimize(out.data());
    });
}

// Building an event and reading a command's fields, the other hot use.
void BM_Vorlix_BuildAndRead(benchmark::State& state) {
    // The command is parsed once. Each iteration then times two key reads, the building of a
    // five-member event and its serialisation.
    JSON_object cmd;
    cmd.parse(envelope());
    for (auto _ : state) {
        JSON_object* params = cmd.getObjectForKey("PARAMS");
        UniStr uri = params->getStringForKey("uri");
        int bw = params->getIntForKey("bandwidth");
        JSON_object ev;
        ev.set("event", "callNotification");
        // The bandwidth read (2048 in the envelope) becomes callId and the uri is reused, so the
        // reads feed the output and are not optimised away.
        ev.set("callId", bw);
        ev.set("uri", uri);
        ev.set("status", "CALL_STATE_RINGING");
        ev.set("video", true);
        UniStr out = ev.toString();
        benchmark::DoNotOptimize(out.c_str());
    }
}

void BM_Nlohmann_BuildAndRead(benchmark::State& state) {
    // These are the same steps done with nlohmann::json, so the two BuildAndRead results can be
    // set side by side.
    auto cmd = nlohmann::json::parse(envelope());
    for (auto _ : state) {
        const auto& params = cmd["params"];
        std::string uri = params["uri"].get<std::string>();
        int bw = params["bandwidth"].get<int>();
        nlohmann::json ev;
        ev["event"] = "callNotification";
        ev["callId"] = bw;
        ev["uri"] = uri;
        ev["status"] = "CALL_STATE_RINGING";
        ev["video"] = true;
        std::string out = ev.dump();
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

// Each BENCHMARK_CAPTURE registers the function with the given text as its extra argument, named
// with the envelope_1k or contacts_100k suffix. The UniStr write is registered for the envelope
// only.
BENCHMARK_CAPTURE(BM_Vorlix_Parse, envelope_1k, envelope());
BENCHMARK_CAPTURE(BM_Nlohmann_Parse, envelope_1k, envelope());
BENCHMARK_CAPTURE(BM_RapidJSON_Parse, envelope_1k, envelope());
BENCHMARK_CAPTURE(BM_Vorlix_Write, envelope_1k, envelope());
BENCHMARK_CAPTURE(BM_Vorlix_WriteUniStr, envelope_1k, envelope());
BENCHMARK_CAPTURE(BM_Nlohmann_Write, envelope_1k, envelope());
BENCHMARK_CAPTURE(BM_RapidJSON_Write, envelope_1k, envelope());
BENCHMARK_CAPTURE(BM_Vorlix_ParseWrite, envelope_1k, envelope());
BENCHMARK_CAPTURE(BM_Nlohmann_ParseWrite, envelope_1k, envelope());
BENCHMARK_CAPTURE(BM_RapidJSON_ParseWrite, envelope_1k, envelope());
BENCHMARK_CAPTURE(BM_Vorlix_Parse, contacts_100k, contacts());
BENCHMARK_CAPTURE(BM_Nlohmann_Parse, contacts_100k, contacts());
BENCHMARK_CAPTURE(BM_RapidJSON_Parse, contacts_100k, contacts());
BENCHMARK_CAPTURE(BM_Vorlix_Write, contacts_100k, contacts());
BENCHMARK_CAPTURE(BM_Nlohmann_Write, contacts_100k, contacts());
BENCHMARK_CAPTURE(BM_RapidJSON_Write, contacts_100k, contacts());
BENCHMARK_CAPTURE(BM_Vorlix_ParseWrite, contacts_100k, contacts());
BENCHMARK_CAPTURE(BM_Nlohmann_ParseWrite, contacts_100k, contacts());
BENCHMARK_CAPTURE(BM_RapidJSON_ParseWrite, contacts_100k, contacts());
// These take no text argument; both read the envelope themselves.
BENCHMARK(BM_Vorlix_BuildAndRead);
BENCHMARK(BM_Nlohmann_BuildAndRead);
