// The calls log's history view and its file. toJSON of 1000 entries looks
// each remote party up in a book of 1000 contacts by a linear scan; beside
// it the same look-ups through a hash index of the matching forms, which a
// user would build instead. Then the calls log's add, which rewrites the
// whole file of 1000 entries, beside appending the one new line.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json/JSON.h"
#include "base/core/UniRef.h"
#include "base/platform/OsInfo.h"
#include "engine/addressbook/AddressBook.h"
#include "engine/logs/CallsLogger.h"
#include "engine/addressbook/Contact.h"
#include "engine/logs/LogLine.h"
#include "engine/core/VorlixCore.h"

namespace {

constexpr int kCount = 1000;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A root with a book of 1000 contacts and a log of 1000 calls, each to one
// of them (every fourth to nobody in the book).
class BenchRoot {
public:
    BenchRoot() {
        char tmpl[] = "/tmp/vorlix_bench_XXXXXX";
        m_dir = mkdtemp(tmpl) ? tmpl : "";
        OsInfo::setRootFolder(m_dir);
        ProductInfo product;
        product.setValue("localAddresses", "loopback");
        core = std::make_unique<VorlixCore>("Vorlix", product);
        core->createPathsAndFiles();
        std::string book;
        for (int i = 0; i < kCount; ++i)
            book += "User" + std::to_string(i) + std::string(14, '\t') + std::to_string(i) + "\t\t\t\tsip:user" +
                    std::to_string(i) + "@example.test:5060\n";
        write(core->getFile(VorlixCore::FILE_ADDRESS_BOOK).fullPath(), book);
        core->getAddressBook()->sync(AddressBook::MODE_LOCAL, nullptr, nullptr);
        for (int i = 0; i < kCount; ++i) {
            UniRef<LogLine> l(new LogLine(core.get(), 1, UniStr(std::to_string(i))));
            const int who = (i * 7919) % kCount;
            l->setRemoteParty(UniStr(("sip:" + std::string(i % 4 == 3 ? "stranger" : "user") + std::to_string(who) +
                                      "@example.test")
                                         .c_str()),
                              0);
            lines.push_back(l);
        }
    }
    ~BenchRoot() {
        lines.clear();
        core.reset();
        OsInfo::setRootFolder("");
        if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    static void write(const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f) return;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }

    std::unique_ptr<VorlixCore> core;
    std::vector<UniRef<LogLine>> lines;

private:
    std::string m_dir;
};

void BM_HistoryToJSON_LinearScan(benchmark::State& state) {
    BenchRoot root;
    for (auto _ : state) {
        size_t bytes = 0;
        for (const auto& l : root.lines) bytes += l->toJSON().getTextLength();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_HistoryToJSON_LinearScan)->Unit(benchmark::kMillisecond);

// The same entries with the contact found through an index of each
// contact's reduced sip_id (first contact wins, as in table order).
void BM_HistoryToJSON_Index(benchmark::State& state) {
    BenchRoot root;
    std::unordered_map<std::string, UniRef<Contact>> index;
    UniRef<AddressBook> book = root.core->getAddressBook();
    for (int i = 0; i < book->size(); ++i) {
        UniRef<Contact> c(static_cast<Contact*>(book->getRecordAt(i)));
        std::string id = lower(c->sip_id.c_str());
        if (id.rfind("sip:", 0) == 0) id.erase(0, 4);
        if (id.size() > 5 && id.compare(id.size() - 5, 5, ":5060") == 0) id.resize(id.size() - 5);
        index.emplace(id, c);
    }
    for (auto _ : state) {
        size_t bytes = 0;
        for (const auto& l : root.lines) {
            JSON_object o;
            o.set("id", std::to_string(l->getKey()));
            o.set("start_date", l->getValueAt(LogLine::FIELD_START_DATE));
            o.set("end_date", l->getValueAt(LogLine::FIELD_END_DATE));
            int flags = 0;
            const UniStr uri = AddressBook::parseContactUri(l->getRemoteParty(), flags);
            auto it = index.find(lower(uri.c_str()));
            if (it != index.end()) o.set("contact", it->second->toJSON());
            o.set("remote_party", l->getRemoteParty());
            o.set("call_type", LogLine::getCallTypeName(l->getCallType()));
            o.set("app_call_id", l->getAppCallId());
            bytes += o.getTextLength();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_HistoryToJSON_Index)->Unit(benchmark::kMillisecond);

// The look-up alone, scan against index.
void BM_FindContactByUri_Scan(benchmark::State& state) {
    BenchRoot root;
    UniRef<AddressBook> book = root.core->getAddressBook();
    for (auto _ : state) {
        int found = 0;
        for (const auto& l : root.lines) {
            int flags = 0;
            const UniStr uri = AddressBook::parseContactUri(l->getRemoteParty(), flags);
            if (UniRef<Contact> c{book->findContactByUri(flags, uri)}) ++found;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_FindContactByUri_Scan)->Unit(benchmark::kMillisecond);

// One add to a full calls log in local mode: the oldest entry goes and the
// whole file of 1000 lines is written again.
void BM_CallsLogAdd_FullRewrite(benchmark::State& state) {
    BenchRoot root;
    UniRef<CallsLogger> log = root.core->getCallsLogger();
    BenchRoot::write(root.core->getFile(VorlixCore::FILE_CALLS_LOG).fullPath(), "");
    log->sync(CallsLogger::MODE_LOCAL, nullptr, nullptr);
    for (const auto& l : root.lines) log->add(UniRef<LogLine>(static_cast<LogLine*>(l->clone())).get());
    int i = 0;
    for (auto _ : state) {
        UniRef<LogLine> l(static_cast<LogLine*>(root.lines[static_cast<size_t>(i++ % kCount)]->clone()));
        benchmark::DoNotOptimize(log->add(l.get()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallsLogAdd_FullRewrite)->Unit(benchmark::kMicrosecond);

// What an append-only log would do instead: one line at the end.
void BM_CallsLogAdd_AppendOneLine(benchmark::State& state) {
    BenchRoot root;
    const std::string path = root.core->getFile(VorlixCore::FILE_CALLS_LOG).fullPath();
    BenchRoot::write(path, "");
    const std::string line = "2026-12-14 05:00:00\t2026-12-14 05:01:00\tsip:user1@example.test\t1\t42\r\n";
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "a");
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallsLogAdd_AppendOneLine)->Unit(benchmark::kMicrosecond);

}  // namespace
