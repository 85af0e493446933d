// Record output: the SAS program of a 20-experiment job (60 blocks of statements, 20 data lines
// each) written by the program, against bare write calls of the same records, one per record, to
// a file opened and closed the same way.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ari/job.h"
#include "bench/bench_files.h"
#include "bench/bench_names.h"
#include "textio/channels.h"

namespace bench {

namespace {

constexpr char kSasName[] = "d:\\bench\\outsas.sas";

// Passes every call on to the workspace's file system and keeps the bytes of every write call.
class RecordingFiles : public platform::FileSystem {
 public:
  explicit RecordingFiles(platform::FileSystem& inner) : inner_(inner) {}
  std::vector<std::string> writes;

  std::uint32_t open(const char* name, unsigned access, unsigned share,
                     platform::Disposition disposition, platform::FileHandle* out) override {
    return inner_.open(name, access, share, disposition, out);
  }
  std::size_t full_path(const char* name, char* out, std::size_t capacity) override {
    return inner_.full_path(name, out, capacity);
  }
  std::uint32_t identity(platform::FileHandle file, platform::FileIdentity* out) override {
    return inner_.identity(file, out);
  }
  platform::FileType file_type(platform::FileHandle file) override {
    return inner_.file_type(file);
  }
  std::uint32_t read(platform::FileHandle file, char* data, std::size_t size,
                     std::size_t* got) override {
    return inner_.read(file, data, size, got);
  }
  std::uint32_t write(platform::FileHandle file, const char* data, std::size_t size,
                      std::size_t* put) override {
    writes.emplace_back(data, size);
    return inner_.write(file, data, size, put);
  }
  std::uint32_t set_end_of_file(platform::FileHandle file) override {
    return inner_.set_end_of_file(file);
  }
  std::uint32_t close(platform::FileHandle file) override { return inner_.close(file); }
  std::size_t error_text(std::uint32_t code, char* out, std::size_t capacity) override {
    return inner_.error_text(code, out, capacity);
  }

 private:
  platform::FileSystem& inner_;
};

ari::JobRecord& twenty_experiment_job() {
  static ari::JobRecord job = [] {
    ari::JobRecord made{};
    made.sas_file_name.assign(kSasName, sizeof kSasName - 1);
    made.experiment_count = 20;
    for (int e = 0; e < ari::kMaxExperiments; ++e) {
      for (int lead = 0; lead < ari::kLeads; ++lead) {
        // The rest value shrinks with the CL over the series; the ARI value follows it.
        const float cl = 1000.0f - 35.0f * static_cast<float>(e);
        made.ari_table[e][lead] = 120.0f + 0.37f * static_cast<float>(lead * (20 - e));
        made.rest_table[e][lead] = cl - made.ari_table[e][lead];
      }
    }
    return made;
  }();
  return job;
}

struct SasRecords {
  std::vector<std::string> records;  // the write calls of the SAS file, in order
  std::size_t bytes = 0;
};

// The records of the SAS program, taken from one run of the program's writer.
const SasRecords& sas_records() {
  static SasRecords made = [] {
    RecordingFiles recording(workspace_files());
    textio::attach_platform(&recording, &quiet_host());
    ari::write_sas_program(twenty_experiment_job());
    textio::attach_platform(&workspace_files(), &quiet_host());
    SasRecords result;
    result.records = std::move(recording.writes);
    for (const std::string& record : result.records) result.bytes += record.size();
    return result;
  }();
  return made;
}

std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_sas(benchmark::State& state, Way way) {
  const SasRecords& sas = sas_records();
  const std::string bare_path = workspace_root() + "/d/bench/bare.sas";
  ari::JobRecord& job = twenty_experiment_job();
  for (auto _ : state) {
    if (way == Way::kProgram) {
      ari::write_sas_program(job);
    } else {
      // The file's old contents are replaced as the program replaces them: written over, then
      // cut at the end of the new ones.
      const int fd = ::open(bare_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      off_t written = 0;
      for (const std::string& record : sas.records) {
        if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
          state.SkipWithError("a bare write failed");
          break;
        }
        written += static_cast<off_t>(record.size());
      }
      if (::ftruncate(fd, written) != 0) state.SkipWithError("the bare file could not be cut");
      ::close(fd);
    }
  }
  std::string all;
  for (const std::string& record : sas.records) all += record;
  const std::string path = way == Way::kProgram ? workspace_root() + "/d/bench/outsas.sas"
                                                : bare_path;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sas.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * sas.records.size()));
  if (file_contents(path) != all) state.SkipWithError("the file differs from the records");
}

}  // namespace

void register_output_benchmarks() {
  for (Way way : {Way::kProgram, Way::kBareWrite}) {
    benchmark::RegisterBenchmark(output_name(way).c_str(), write_sas, way)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace bench
