// The logging client's cost per log call: calls per second, per-call latency (median and
// 99th percentile), allocations and bytes on disk per call, for the application's
// configuration (binary file, daily parts, synchronous), with write buffering, with a
// backlog, with asynchronous delivery, and with the call filtered out by level; beside the
// same messages written through spdlog's file sink (when it is installed). The last lines
// give the ratios: our time per call over spdlog's (1.0 or less: as fast or faster), for
// the application's configuration against spdlog flushing every line, a 64 KB buffer
// against spdlog's buffered sink, and a call filtered out by level against spdlog's. Run
// with --benchmark_repetitions=5 the ratios use the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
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
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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
  // The bytes of every file in the folder.
  std::uint64_t Bytes() const {
    std::vector<fw::os::DirEntry> entries;
    fw::os::ListDirectory(path_, entries);
    std::uint64_t total = 0;
    for (const auto& e : entries) total += e.Size;
    return total;
  }

 private:
  fw::UnicodeString path_;
};

// Median and 99th percentile of the single-call latency, over a sample of calls timed one
// by one after the throughput loop.
constexpr int kSamples = 20000;

template <class Call>
void ReportLatency(benchmark::State& state, Call&& call) {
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
  state.counters["bytes_per_call"] =
      static_cast<double>(dir.Bytes()) / static_cast<double>(state.iterations() + kSamples);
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
// The bytes one of our entries takes beyond its title: packet header, fixed block,
// application, session and host names.
std::size_t EntryOverhead() {
  TVistrel client(u"DebugLog");
  return 6 + 48 + 2 * fw::ToUtf8(u"DebugLog").size() + fw::ToUtf8(client.HostName()).size();
}

// spdlog's file sink, flushing after every line as the application's configuration does, or
// leaving it to the C library's buffer. With its default pattern; or with the same bytes
// on disk as ours: the default pattern padded to our entries' size (a line of the default
// pattern takes 45 bytes beyond its message).
void RunSpdlog(benchmark::State& state, bool flushEveryLine, bool filtered, bool sameBytes = false) {
  BenchFolder dir;
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(fw::ToUtf8(dir.Path() + u"spdlog.txt"), true);
  spdlog::logger logger("DebugLog", sink);
  if (sameBytes) logger.set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%n] [%l] " + std::string(EntryOverhead() - 45, '.') + "%v");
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
  logger.flush();
  state.counters["bytes_per_call"] =
      static_cast<double>(dir.Bytes()) / static_cast<double>(state.iterations() + kSamples);
}

void BM_Spdlog_FlushEveryLine(benchmark::State& state) { RunSpdlog(state, true, false); }
void BM_Spdlog_Buffered(benchmark::State& state) { RunSpdlog(state, false, false); }
void BM_Spdlog_FlushEveryLine_SameBytes(benchmark::State& state) { RunSpdlog(state, true, false, true); }
void BM_Spdlog_Buffered_SameBytes(benchmark::State& state) { RunSpdlog(state, false, false, true); }
void BM_Spdlog_FilteredByLevel(benchmark::State& state) { RunSpdlog(state, false, true); }

BENCHMARK(BM_Spdlog_FlushEveryLine);
BENCHMARK(BM_Spdlog_Buffered);
BENCHMARK(BM_Spdlog_FlushEveryLine_SameBytes);
BENCHMARK(BM_Spdlog_Buffered_SameBytes);
BENCHMARK(BM_Spdlog_FilteredByLevel);
#endif

// Prints the usual table, then the ratios of our time per call to spdlog's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      Times& t = times_[r.run_name.function_name];
      if (median || !t.median) t = Times{r.GetAdjustedCPUTime(), r.GetAdjustedRealTime(), median};
    }
  }
  void Finalize() override {
    benchmark::ConsoleReporter::Finalize();
    const char* pairs[][3] = {
        {"application's configuration / spdlog flushing every line", "BM_Vistrel_AppConfig", "BM_Spdlog_FlushEveryLine"},
        {"  the same, same bytes on disk", "BM_Vistrel_AppConfig", "BM_Spdlog_FlushEveryLine_SameBytes"},
        {"64 KB buffer / spdlog's buffered sink", "BM_Vistrel_Buffered64K", "BM_Spdlog_Buffered"},
        {"  the same, same bytes on disk", "BM_Vistrel_Buffered64K", "BM_Spdlog_Buffered_SameBytes"},
        {"filtered out by level / spdlog's", "BM_Vistrel_FilteredByLevel", "BM_Spdlog_FilteredByLevel"}};
    std::printf("\nRatio of our time per call to spdlog's (<= 1.0: as fast or faster):\n");
    for (const auto& p : pairs) {
      auto ours = times_.find(p[1]), theirs = times_.find(p[2]);
      if (ours == times_.end() || theirs == times_.end()) continue;
      std::printf("  %-58s cpu %.2fx  real %.2fx%s\n", p[0], ours->second.cpu / theirs->second.cpu,
                  ours->second.real / theirs->second.real, ours->second.median ? "  (medians)" : "");
    }
  }

 private:
  struct Times {
    double cpu = 0, real = 0;
    bool median = false;
  };
  std::map<std::string, Times> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
