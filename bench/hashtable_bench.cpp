// UniHashtable beside std::unordered_map, and table sorting.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/containers/UniHashtable.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniTable.h"

namespace {

// Each benchmark iteration makes three passes over these keys (put, get, remove), so one iteration
// counts 3 * 100000 = 300000 items.
constexpr int kKeys = 100000;

// The function-local static builds the keys on the first call only, and later calls return the
// same vector. Each benchmark calls this before its timed loop, so building the keys is never
// timed.
const std::vector<UniStr>& stringKeys() {
    static const std::vector<UniStr> keys = [] {
        std::vector<UniStr> k;
        k.reserve(kKeys);
        for (int i = 0; i < kKeys; ++i) k.emplace_back(("sip:user" + std::to_string(i) + "@example.com").c_str());
        return k;
    }();
    return keys;
}

// Copies stringKeys() in the same order, so both string benchmarks hash the same text.
const std::vector<std::string>& stdStringKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const UniStr& s : stringKeys()) k.emplace_back(s.c_str());
        return k;
    }();
    return keys;
}

// The +1 keeps every stored value apart from null: i = 0 gives pointer value 1.
void* val(int i) { return reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)); }

// Each iteration builds a fresh table, puts every key, gets every key, then removes every key in
// insertion order, so each iteration starts from an empty table.
void BM_UniHashtable_StrPutGetRemove(benchmark::State& state) {
    const auto& keys = stringKeys();
    for (auto _ : state) {
        UniHashtable* t = new UniHashtable(false);
        for (int i = 0; i < kKeys; ++i) t->put(keys[i], val(i));
        for (int i = 0; i < kKeys; ++i) benchmark::DoNotOptimize(t->get(keys[i]));
        for (int i = 0; i < kKeys; ++i) t->remove(keys[i]);
        t->release();
    }
    // Three operations per key per iteration: 5 iterations report 5 * 100000 * 3 = 1500000 items.
    state.SetItemsProcessed(state.iterations() * kKeys * 3);
}

// Runs the same cycle on std::unordered_map with std::string keys. The map is destroyed at the end
// of each iteration's scope.
void BM_StdUnorderedMap_StrPutGetRemove(benchmark::State& state) {
    const auto& keys = stdStringKeys();
    for (auto _ : state) {
        std::unordered_map<std::string, void*> t;
        for (int i = 0; i < kKeys; ++i) t[keys[i]] = val(i);
        // Every key was inserted in the pass before, so find never returns end() here.
        for (int i = 0; i < kKeys; ++i) benchmark::DoNotOptimize(t.find(keys[i])->second);
        for (int i = 0; i < kKeys; ++i) t.erase(keys[i]);
    }
    state.SetItemsProcessed(state.iterations() * kKeys * 3);
}

// The integer keys are i * 7919. The largest, for i = 99999, is 791892081, which still fits in
// int.
void BM_UniHashtable_IntPutGetRemove(benchmark::State& state) {
    for (auto _ : state) {
        UniHashtable* t = new UniHashtable(false);
        // The key object is built anew from the same product for each put, get and remove, so all
        // three see equal keys.
        for (int i = 0; i < kKeys; ++i) t->put(HashableCREFTYPE(i * 7919), val(i));
        for (int i = 0; i < kKeys; ++i) benchmark::DoNotOptimize(t->get(HashableCREFTYPE(i * 7919)));
        for (int i = 0; i < kKeys; ++i) t->remove(HashableCREFTYPE(i * 7919));
        t->release();
    }
    state.SetItemsProcessed(state.iterations() * kKeys * 3);
}

void BM_StdUnorderedMap_IntPutGetRemove(benchmark::State& state) {
    for (auto _ : state) {
        std::unordered_map<int, void*> t;
        for (int i = 0; i < kKeys; ++i) t[i * 7919] = val(i);
        for (int i = 0; i < kKeys; ++i) benchmark::DoNotOptimize(t.find(i * 7919)->second);
        for (int i = 0; i < kKeys; ++i) t.erase(i * 7919);
    }
    state.SetItemsProcessed(state.iterations() * kKeys * 3);
}

// A contact-like row sorted by its text "name" column.
class ContactRow : public UniRecordInt {
public:
    // The single field is "name" at index 0. getValueAt gives an empty UniStr for any other
    // column, and setValueImpl refuses every write.
    explicit ContactRow(const std::string& name) : m_name(name.c_str()) {}
    int getFieldCount() const override { return 1; }
    UniStr getValueAt(int column) const override { return column == 0 ? m_name : UniStr(); }
    bool setValueImpl(const UniStrAbstract&, const UniStrAbstract&) override { return false; }
    bool hasField(const UniStrAbstract& name) const override { return getFieldIndex(name) == 0; }
    int getFieldIndex(const UniStrAbstract& name) const override { return name == "name" ? 0 : -1; }
    // Ignores the column and casts other to ContactRow. This holds because only ContactRow rows
    // are ever added. strcmp orders by bytes, so "Contact 100" sorts before "Contact 99".
    int compare(int, const UniRecord& other) const override {
        return std::strcmp(m_name.c_str(), static_cast<const ContactRow&>(other).m_name.c_str());
    }
    UniRecord* clone() const override { return new ContactRow(m_name.c_str()); }

private:
    UniStr m_name;
};

// The names are made once with seed 42, so every run sorts the same sequence. PauseTiming leaves
// building and releasing the table out of the timing, so only sort() is measured.
void BM_UniTable_Sort10k(benchmark::State& state) {
    std::mt19937 rng(42);
    std::vector<std::string> names;
    // rng() % 100000 can repeat, so the 10000 names may contain duplicates.
    for (int i = 0; i < 10000; ++i) names.push_back("Contact " + std::to_string(rng() % 100000));
    for (auto _ : state) {
        state.PauseTiming();
        auto* t = new UniTableInt();
        for (const auto& n : names) {
            auto* r = new ContactRow(n);
            t->addRecord(r);
            r->release();
        }
        t->setSortField("name", state.range(0) != 0);
        state.ResumeTiming();
        t->sort();
        state.PauseTiming();
        t->release();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

}  // namespace

BENCHMARK(BM_UniHashtable_StrPutGetRemove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMap_StrPutGetRemove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UniHashtable_IntPutGetRemove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMap_IntPutGetRemove)->Unit(benchmark::kMillisecond);
// Registers two runs. state.range(0) is 1, then 0, and is passed as a bool to setSortField.
BENCHMARK(BM_UniTable_Sort10k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
