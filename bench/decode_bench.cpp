// Decoding the largest pet record kennel can print: 160 images filling the 32 MiB image budget,
// as base64, and the longest walk and idle animations (512 frames each).

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "PetImages.h"
#include "base64.h"
#include "bridge.h"

namespace {

std::string base64(const std::string& bytes) {
  std::string out;
  wanderkin::appendBase64(out, bytes);
  return out;
}

std::string imageName(int i) {
  char hex[65];
  for (int d = 0; d < 64; ++d) hex[d] = "0123456789abcdef"[(i >> (4 * (d % 4))) & 15];
  hex[64] = '\0';
  return "images/" + std::string(hex) + ".png";
}

std::string frames(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    out += (i ? "," : "") + std::string(R"({"Image":")") + imageName(i % 160) +
           R"(","Width":8192,"Height":6144,"X":4096.5,"Y":6144,"Step":7.25,"Ticks":1500})";
  }
  return out + "]";
}

const std::string& largestRecord() {
  static const std::string record = [] {
    constexpr std::size_t kBudget = 32 << 20;
    constexpr int kImages = 160;
    std::mt19937_64 random(7);
    std::string json = R"({"Name":"Largest","Slug":"largest","Hash":")" + std::string(64, 'a') +
                       R"(","Tick":16,"Images":{)";
    for (int i = 0; i < kImages; ++i) {
      std::string bytes(kBudget / kImages + (i < int(kBudget % kImages) ? 1 : 0), '\0');
      for (auto& b : bytes) b = static_cast<char>(random());
      json += (i ? ",\"" : "\"") + imageName(i) + "\":\"" + base64(bytes) + "\"";
    }
    json += R"(},"Walk":)" + frames(512) + R"(,"Idle":)" + frames(512) + "}\n";
    json.reserve(json.size() + 64);  // the spare room runTool's buffer has: no copy
    return json;
  }();
  return record;
}

// As a role to show, the way the application decodes it: the images are checked, and kept as
// their texts in the record.
void DecodeLargestRecord(benchmark::State& state) {
  std::string copy;
  copy.reserve(largestRecord().capacity());
  copy = largestRecord();
  const auto json = std::make_shared<const std::string>(std::move(copy));
  for (auto _ : state) {
    auto role = meadow::decodeEncodedRole(json);
    if (!role) state.SkipWithError(role.error().message().c_str());
    benchmark::DoNotOptimize(role);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json->size()));
  state.counters["MB"] = static_cast<double>(json->size()) / 1e6;
}
BENCHMARK(DecodeLargestRecord)->Unit(benchmark::kMillisecond)->MinTime(2);

// The entry list of a library of 1,000 characters, as `kennel list` prints it.
void DecodeLibraryList(benchmark::State& state) {
  std::string json = "[";
  for (int i = 0; i < 1000; ++i) {
    json += (i ? "," : "") + std::string(R"({"Name":"Character )") + std::to_string(i) +
            R"(","Hash":")" + imageName(i).substr(7, 64) + "\"}";
  }
  json += "]\n";
  json.reserve(json.size() + 64);
  for (auto _ : state) {
    auto entries = meadow::decodeEntries(json);
    if (!entries) state.SkipWithError(entries.error().message().c_str());
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(DecodeLibraryList)->Unit(benchmark::kMicrosecond)->MinTime(1);

void DecodeBase64(benchmark::State& state) {
  std::mt19937_64 random(7);
  std::string bytes(32 << 20, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  const std::string text = base64(bytes);
  meadow::Bytes out;
  for (auto _ : state) {
    if (!wanderkin::decodeBase64(text, out)) state.SkipWithError("not base64");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(DecodeBase64)->Unit(benchmark::kMillisecond)->MinTime(2);

// The whole way of a record: a stand-in kennel prints it, readPack reads the pipe and decodes.
void ReadLargestRecordFromTheTool(benchmark::State& state) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("meadow-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto record = dir / "record.json";
  const auto tool = dir / "kennel";
  std::ofstream(record, std::ios::binary) << largestRecord();
  std::ofstream(tool) << "#!/bin/sh\nexec cat '" << record.string() << "'\n";
  chmod(tool.c_str(), 0755);
  for (auto _ : state) {
    auto role =
        meadow::readPack<meadow::EncodedRole>(tool.string(), {"saved", std::string(64, 'a')});
    if (!role) state.SkipWithError(role.error().message().c_str());
    benchmark::DoNotOptimize(role);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(ReadLargestRecordFromTheTool)->Unit(benchmark::kMillisecond)->MinTime(2);

// A pet's images made ready to show, as a load makes them after reading the record: the record
// printed by `kennel import PACK > FILE`, named by WANDERKIN_BENCH_RECORD (skipped without one).
void PrepareRecord(benchmark::State& state) {
  const char* path = std::getenv("WANDERKIN_BENCH_RECORD");
  if (path == nullptr) {
    state.SkipWithError("set WANDERKIN_BENCH_RECORD to a record kennel printed");
    return;
  }
  std::ifstream in(path, std::ios::binary);
  const std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy;
    copy.reserve(record.size() + 64);
    copy = record;
    auto role = meadow::decodeEncodedRole(std::make_shared<const std::string>(std::move(copy)));
    state.ResumeTiming();
    if (!role) {
      state.SkipWithError(role.error().message().c_str());
      break;
    }
    auto prepared = meadow::prepare(std::move(*role), 1.0);
    if (!prepared) state.SkipWithError("the images do not decode");
    benchmark::DoNotOptimize(prepared);
  }
}
BENCHMARK(PrepareRecord)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
