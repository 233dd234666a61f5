// Reading a whole port configuration section the way the operations do: GetCount, then the
// fields of Line[0] .. Line[n-1]. The read must grow linearly with n and stay within a few
// times what pugixml alone needs to parse the same file.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "xmldoc/dorv_xml.h"
#include "xmldoc/port_config.h"

namespace portwright {
namespace {

constexpr std::string_view kFields[] = {"Name", "Port", "Protocol", "Scope"};

// A configuration file with `lines` lines of four fields in FwOpenPort; removed on scope exit.
class ConfigFile {
 public:
  explicit ConfigFile(int lines) {
    std::string folder = (std::filesystem::temp_directory_path() / "pw-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    folder_ = folder;
    path_ = (folder_ / "IPPortConfig.xml").string();
    std::ofstream out(path_);
    out << "<?xml version=\"1.0\"?>\n<Quorvel>\n  <FwOpenPort>\n";
    for (int i = 0; i < lines; ++i) {
      out << "    <Line>\n      <Name>Service port " << i << "</Name>\n      <Port>" << 1024 + i
          << "</Port>\n      <Protocol>" << (i % 2 ? "UDP" : "TCP")
          << "</Protocol>\n      <Scope>All</Scope>\n    </Line>\n";
    }
    out << "  </FwOpenPort>\n</Quorvel>\n";
  }
  ~ConfigFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& path() const { return path_; }
  std::uintmax_t bytes() const { return std::filesystem::file_size(path_); }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

std::size_t ReadSection(const DorvXml& doc) {
  std::size_t chars = 0;
  const std::int32_t count = doc.GetCount(SectionPath(kOpenPortSection));
  for (std::int32_t i = 0; i < count; ++i) {
    for (const auto field : kFields)
      chars += doc.GetText(FieldPath(kOpenPortSection, i, field)).size();
  }
  return chars;
}

// Load plus the read of every field: what a configuring operation does with the file.
void BM_LoadAndReadAllFields(benchmark::State& state) {
  const ConfigFile file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    DorvXml doc;
    doc.Load(file.path());
    benchmark::DoNotOptimize(ReadSection(doc));
  }
  state.SetComplexityN(state.range(0));
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                 benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes()));
}

// The read of every field alone, on a document loaded once.
void BM_ReadAllFields(benchmark::State& state) {
  const ConfigFile file(static_cast<int>(state.range(0)));
  DorvXml doc;
  doc.Load(file.path());
  for (auto _ : state) benchmark::DoNotOptimize(ReadSection(doc));
  state.SetComplexityN(state.range(0));
  state.counters["fields/s"] = benchmark::Counter(static_cast<double>(state.range(0) * 4),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// pugixml's bare parse of the same file, the yardstick.
void BM_PugixmlParse(benchmark::State& state) {
  const ConfigFile file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pugi::xml_document doc;
    benchmark::DoNotOptimize(doc.load_file(file.path().c_str()));
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes()));
}

BENCHMARK(BM_LoadAndReadAllFields)
    ->Arg(16384)
    ->Arg(32767)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ReadAllFields)
    ->Arg(16384)
    ->Arg(32767)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_PugixmlParse)
    ->Arg(16384)
    ->Arg(32767)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace portwright
