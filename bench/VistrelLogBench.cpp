// The logging client's cost per log call: calls per second, per-call latency (median and
// 99th percentile) and allocations per call, for the application's configuration (binary
// file, daily parts, synchronous), with write buffering, with a backlog, with asynchronous
// delivery, and with the call filtered out by level; beside the same messages written
// through spdlog's file sink (when it is installed), so that the ratio shows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "framework/os/Os.h"
#include "logging/Vistrel.h"

#ifdef ALTROVO_HAVE_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

// Counts the allocations of the calling thread: the filtered-out call must make none.
// (The replacement pairs malloc with free; GCC cannot see that through the inlining.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local long long allocations = 0;
}
void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using vistrel::TVistrel;
using vistrel::TVistrelLevel;
using vistrel::TVistrelSession;

// The kind of lines the application writes.
const std::vector<std::u16string>& Messages() {
  static const std::vector<std::u16string> messages = [] {
    std::vector<std::u16string> m;
    const char* texts[] = {"Registry comparison took %d ms", "Folder scan took %d ms", "File comparison took %d ms",
                           "Copying the file changes took %d ms", "", "Could not read value HKLM\\Software\\Key%d",
                           "Scanning C:\\Program Files\\Vendor\\Product %d", "Analysis saved as Installation %d"};
    for (int i = 0; i < 64; ++i) {
      char buf[128];
      std::snprintf(buf, sizeof buf, texts[i % 8], 1000 + i * 37);
      m.push_back(fw::FromUtf8(buf));
    }
    return m;
  }();
  return messages;
}

const std::vector<std::string>& Utf8Messages() {
  static const std::vector<std::string> messages = [] {
    std::vector<std::string> m;
    for (const auto& s : Messages()) m.push_back(fw::ToUtf8(s));
    return m;
  }();
  return messages;
}

class BenchFolder {
 public:
  BenchFolder() {
    static int n = 0;
    path_ = fw::os::GetTempFolder() + u"vistrel-bench-" + fw::U(std::to_string(fw::os::GetCurrentProcessId())) +
            u"-" + fw::U(std::to_string(n++));
    fw::os::ForceDirectories(path_);
    path_ = fw::os::IncludeTrailingPathDelimiter(path_);
  }
  ~BenchFolder() {
    std::vector<fw::os::DirEntry> entries;
    fw::os::ListDirectory(path_, entries);
    for (const auto& e : entries) fw::os::DeleteFile(path_ + e.Name);
    fw::os::RemoveDirectory(path_.substr(0, path_.size() - 1));
  }
  const fw::UnicodeString& Path() const { return path_; }

 private:
  fw::UnicodeString path_;
};

// Median and 99th percentile of the single-call latency, over a sample of calls timed one
// by one after the throughput loop.
template <class Call>
void ReportLatency(benchmark::State& state, Call&& call) {
  constexpr int kSamples = 20000;
  std::vector<std::int64_t> ns;
  ns.reserve(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    call(i);
    const auto t1 = std::chrono::steady_clock::now();
    ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
  }
  std::sort(ns.begin(), ns.end());
  state.counters["p50_ns"] = static_cast<double>(ns[ns.size() / 2]);
  state.counters["p99_ns"] = static_cast<double>(ns[ns.size() * 99 / 100]);
}

void RunVistrel(benchmark::State& state, const char16_t* options, TVistrelLevel sessionLevel) {
  vistrel::InitializeVistrel();
  BenchFolder dir;
  TVistrel client(u"DebugLog");
  client.SetConnections(u"file(filename=\"" + dir.Path() + u"AltrovoLog.vtl\", " + options + u")");
  client.SetEnabled(true);
  TVistrelSession* session = client.AddSession(u"DebugLog", false);
  session->Color = 0xFF0000;
  session->SetLevel(sessionLevel);
  const auto& messages = Messages();
  std::size_t i = 0;
  const long long allocationsBefore = allocations;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) session->LogMessage(messages[i++ & 63]);
  const long long made = allocations - allocationsBefore;
  client.SetEnabled(false);  // delivers everything still queued
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_call"] = static_cast<double>(made) / static_cast<double>(state.iterations());
  state.counters["delivered_per_s"] = static_cast<double>(state.iterations()) / seconds;
  client.SetEnabled(true);
  ReportLatency(state, [&](int k) { session->LogMessage(messages[k & 63]); });
  client.SetEnabled(false);
}

void BM_Vistrel_AppConfig(benchmark::State& state) {
  RunVistrel(state, u"maxparts=5, rotate=daily", TVistrelLevel::Debug);
}
void BM_Vistrel_Buffered64K(benchmark::State& state) {
  RunVistrel(state, u"maxparts=5, rotate=daily, buffer=64", TVistrelLevel::Debug);
}
void BM_Vistrel_Backlog(benchmark::State& state) {
  RunVistrel(state, u"maxparts=5, rotate=daily, backlog.enabled=true", TVistrelLevel::Debug);
}
void BM_Vistrel_Async(benchmark::State& state) {
  RunVistrel(state, u"maxparts=5, rotate=daily, async.enabled=true", TVistrelLevel::Debug);
}
void BM_Vistrel_FilteredByLevel(benchmark::State& state) {
  RunVistrel(state, u"maxparts=5, rotate=daily", TVistrelLevel::Warning);
}

BENCHMARK(BM_Vistrel_AppConfig);
BENCHMARK(BM_Vistrel_Buffered64K);
BENCHMARK(BM_Vistrel_Backlog);
BENCHMARK(BM_Vistrel_Async)->UseRealTime();
BENCHMARK(BM_Vistrel_FilteredByLevel);

#ifdef ALTROVO_HAVE_SPDLOG
// spdlog's file sink with its default pattern; flushing after every line as the
// application's configuration does, or leaving it to the C library's buffer.
void RunSpdlog(benchmark::State& state, bool flushEveryLine, bool filtered) {
  BenchFolder dir;
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(fw::ToUtf8(dir.Path() + u"spdlog.txt"), true);
  spdlog::logger logger("DebugLog", sink);
  logger.set_level(filtered ? spdlog::level::warn : spdlog::level::trace);
  if (flushEveryLine) logger.flush_on(spdlog::level::trace);
  const auto& messages = Utf8Messages();
  std::size_t i = 0;
  const long long allocationsBefore = allocations;
  for (auto _ : state) logger.info(std::string_view(messages[i++ & 63]));
  const long long made = allocations - allocationsBefore;
  logger.flush();
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_call"] = static_cast<double>(made) / static_cast<double>(state.iterations());
  ReportLatency(state, [&](int k) { logger.info(std::string_view(messages[k & 63])); });
}

void BM_Spdlog_FlushEveryLine(benchmark::State& state) { RunSpdlog(state, true, false); }
void BM_Spdlog_Buffered(benchmark::State& state) { RunSpdlog(state, false, false); }
void BM_Spdlog_FilteredByLevel(benchmark::State& state) { RunSpdlog(state, false, true); }

BENCHMARK(BM_Spdlog_FlushEveryLine);
BENCHMARK(BM_Spdlog_Buffered);
BENCHMARK(BM_Spdlog_FilteredByLevel);
#endif

}  // namespace
