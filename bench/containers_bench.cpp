// UniVector and UniMapStr beside their std:: counterparts, so the ratio shows.
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/containers/UniMap.h"
#include "base/containers/UniVector.h"

namespace {

// Provides 1024 distinct addresses to store. The largest argument is 1024, so &g_objects[i] stays
// in range.
int g_objects[1024];

constexpr int kKeys = 50;

// Builds the same 50 keys, "registry.entry.0" to "registry.entry.49", for both maps.
std::vector<std::string> makeKeys()
{
    std::vector<std::string> keys;
    for (int i = 0; i < kKeys; ++i)
        keys.push_back("registry.entry." + std::to_string(i));
    return keys;
}

// Append n pointers, then remove them all with remove(v), which gives back
// the pointer it took out.
template <class Remove>
void uniVectorAppendRemove(benchmark::State& state, Remove remove)
{
    // A new vector is built and fully drained in each iteration, so the growth cost is timed along
    // with removal. Items are counted as n per iteration.
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        UniVector v;
        for (int i = 0; i < n; ++i)
            v.addElement(&g_objects[i]);
        while (v.size() > 0)
            benchmark::DoNotOptimize(remove(v));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Has the same shape as the UniVector version, so only the container differs.
template <class Remove>
void stdVectorAppendRemove(benchmark::State& state, Remove remove)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<void*> v;
        for (int i = 0; i < n; ++i)
            v.push_back(&g_objects[i]);
        while (!v.empty())
            benchmark::DoNotOptimize(remove(v));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Removal from the front is the vector's worst: every remaining element
// moves down.
void BM_UniVectorAppendRemove(benchmark::State& state)
{
    uniVectorAppendRemove(state, [](UniVector& v) { return v.removeElementAt(0); });
}
BENCHMARK(BM_UniVectorAppendRemove)->Arg(32)->Arg(256)->Arg(1024);

void BM_StdVectorAppendRemove(benchmark::State& state)
{
    // Erasing begin() shifts the rest down, matching removeElementAt(0).
    stdVectorAppendRemove(state, [](std::vector<void*>& v) {
        void* front = v.front();
        v.erase(v.begin());
        return front;
    });
}
BENCHMARK(BM_StdVectorAppendRemove)->Arg(32)->Arg(256)->Arg(1024);

// Removing from the end moves nothing, which gives the cheap case to set against front removal.
void BM_UniVectorAppendRemoveLast(benchmark::State& state)
{
    uniVectorAppendRemove(state, [](UniVector& v) { return v.removeLastElement(); });
}
BENCHMARK(BM_UniVectorAppendRemoveLast)->Arg(1024);

void BM_StdVectorAppendRemoveLast(benchmark::State& state)
{
    stdVectorAppendRemove(state, [](std::vector<void*>& v) {
        void* back = v.back();
        v.pop_back();
        return back;
    });
}
BENCHMARK(BM_StdVectorAppendRemoveLast)->Arg(1024);

// Look up each of 50 keys once per iteration. arg 1: synchronized map.
void BM_UniMapStrLookup50(benchmark::State& state)
{
    const auto keys = makeKeys();
    // Only the first constructor argument follows the benchmark argument; the second is fixed.
    UniMapStr map(state.range(0) != 0, true);
    for (int i = 0; i < kKeys; ++i)
        map.put(keys[i].c_str(), &g_objects[i]);
    // Keys are converted to UniStr before the timed loop, so the conversion is not counted.
    std::vector<UniStr> probes(keys.begin(), keys.end());
    for (auto _ : state) {
        for (const UniStr& k : probes)
            benchmark::DoNotOptimize(map.get(k));
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_UniMapStrLookup50)->Arg(0)->Arg(1);

void BM_StdUnorderedMapLookup50(benchmark::State& state)
{
    const auto keys = makeKeys();
    // Looked up with the same std::string keys it was filled with.
    std::unordered_map<std::string, void*> map;
    for (int i = 0; i < kKeys; ++i)
        map.emplace(keys[i], &g_objects[i]);
    for (auto _ : state) {
        for (const std::string& k : keys)
            benchmark::DoNotOptimize(map.find(k));
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StdUnorderedMapLookup50);

}  // namespace
