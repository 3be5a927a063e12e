// Load plus unpack of one compact file per kind, on a memory-backed folder where there is one,
// so that the figure is the program's own work rather than the disk's.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "firmware/holder.h"

namespace fs = std::filesystem;

namespace {

class TNoLines : public TReportLines {
 public:
  void Clear() override {}
  void Add(std::string_view) override {}
};

// Removed with everything in it when the benchmark ends.
struct TBenchFolder {
  TBenchFolder() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    path = base / ("ktr-bench-" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~TBenchFolder() { fs::remove_all(path); }
  fs::path path;
};

const fs::path& BenchFolder() {
  static const TBenchFolder folder;
  return folder.path;
}

std::string MakeInput(TFirmwareKind kind) {
  const fs::path path = BenchFolder() / ("kind" + std::to_string(kind) + ".bin");
  std::vector<char> bytes(LayoutOfKind(kind).InputSize);
  std::mt19937 generator(static_cast<unsigned>(kind));
  for (char& b : bytes) b = static_cast<char>(generator());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

void BM_LoadAndUnpack(benchmark::State& state) {
  const auto kind = static_cast<TFirmwareKind>(state.range(0));
  const std::string input = MakeInput(kind);
  const std::string output = BenchFolder() / "out.bin";
  TFirmwareHolder holder;
  TNoLines report;
  for (auto _ : state) {
    holder.LoadFirmware(input, report);
    holder.UnpackFirmware(output, report);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(FinishedLength(LayoutOfKind(kind))));
}

}  // namespace

BENCHMARK(BM_LoadAndUnpack)->DenseRange(1, 5)->Unit(benchmark::kMicrosecond);
