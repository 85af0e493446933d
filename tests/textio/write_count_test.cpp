// Whole jobs run in-process on the fake platform objects, counting the write calls that reach the
// platform: every record, on the console and in the SAS program file, is handed over in exactly
// one call, so each call carries exactly one CR LF, at its end.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ari/job.h"
#include "tests/support/fakes.h"
#include "textio/channels.h"

namespace {

using testing_support::FakeConsoleHost;
using testing_support::MemFileSystem;
using testing_support::RunEnded;

// The in-memory file system, keeping the bytes of every write call by the name of the file.
class CountingFiles : public MemFileSystem {
 public:
  std::map<std::string, std::vector<std::string>> writes;  // by the name the file was opened with

  std::uint32_t open(const char* name, unsigned access, unsigned share,
                     platform::Disposition disposition, platform::FileHandle* out) override {
    const std::uint32_t error = MemFileSystem::open(name, access, share, disposition, out);
    if (error == 0) names_[out->value] = name;
    return error;
  }
  std::uint32_t write(platform::FileHandle file, const char* data, std::size_t size,
                      std::size_t* put) override {
    writes[names_.at(file.value)].emplace_back(data, size);
    return MemFileSystem::write(file, data, size, put);
  }

 private:
  std::map<std::intptr_t, std::string> names_;
};

// The fake console host, also keeping every line end it is asked to show after a typed line.
class CountingHost : public FakeConsoleHost {
 public:
  std::vector<std::string> line_ends;

  std::size_t write_line_end(const char* bytes, std::size_t size) override {
    line_ends.emplace_back(bytes, size);
    return FakeConsoleHost::write_line_end(bytes, size);
  }
};

constexpr char kSasName[] = "d:\\data\\map\\expsas.sas";
// Statements of one SAS block besides its data lines: "data d;" to "cards;", ";" to the title,
// "run;" and the blank line.
constexpr std::size_t kStatementsPerBlock = 15;
constexpr std::size_t kBlocks = 60;

std::size_t crlf_count(const std::string& bytes) {
  std::size_t count = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string::npos;
       at = bytes.find("\r\n", at + 2)) {
    ++count;
  }
  return count;
}

// The calls that do not carry exactly one record: those without exactly one CR LF, or whose
// CR LF is not at the end.
std::vector<std::string> not_one_record(const std::vector<std::string>& calls) {
  std::vector<std::string> wrong;
  for (const std::string& call : calls) {
    const bool ends = call.size() >= 2 && call.compare(call.size() - 2, 2, "\r\n") == 0;
    if (crlf_count(call) != 1 || !ends) wrong.push_back(call);
  }
  return wrong;
}

// An ARI file of the usual layout: four header integers, then 128 reals eight a line.
std::string ari_file(int experiment) {
  std::string text = "64 2 1 " + std::to_string(1000 - 30 * experiment) + "\r\n";
  char value[32];
  for (int i = 0; i < 128; ++i) {
    const double v = i < 64 ? 10.0 + 0.25 * i + experiment
                            : 170.0 + 0.5 * (i - 64) - 3.0 * experiment;
    std::snprintf(value, sizeof value, "%.2f", v);
    text += value;
    text += i % 8 == 7 ? "\r\n" : " ";
  }
  return text;
}

class WriteCountTest : public ::testing::Test {
 protected:
  // Also called inside the table-driven test to start each case afresh.
  void SetUp() override {
    files = CountingFiles{};
    host = CountingHost{};
    textio::reset_channel_table_for_tests();
    textio::attach_platform(&files, &host);
    ari::job_record = ari::JobRecord{};
    for (int k = 1; k <= ari::kMaxExperiments; ++k) {
      files.put("d:\\data\\map\\exp" + std::to_string(k) + ".ari", ari_file(k));
    }
  }
  void TearDown() override { textio::reset_channel_table_for_tests(); }

  // Types the answers of a job of `count` experiments, the files exp1.ari to exp<count>.ari
  // (with `missing` left out of the folder when nonzero), then `go_on` at the continue prompt.
  void type_job(int count, const char* go_on, int missing = 0) {
    host.typed.emplace_back("exp");
    host.typed.emplace_back(std::to_string(count));
    for (int k = 1; k <= count; ++k) {
      const int number = k == missing ? 99 : k;  // exp99.ari does not exist
      host.typed.emplace_back(std::to_string(number));
      if (k == missing) break;  // the job ends at the continue prompt
      host.typed.emplace_back(std::to_string(1000 - 30 * k));
    }
    host.typed.emplace_back(go_on);
  }

  // Runs the program until the user declines to go on; false when the run ended with a failure.
  bool run() {
    typed_lines = host.typed.size();
    try {
      ari::ARI();
    } catch (const RunEnded&) {
      return false;
    }
    return host.typed.empty();
  }

  CountingFiles files;
  CountingHost host;
  std::size_t typed_lines = 0;
};

TEST_F(WriteCountTest, EveryRecordIsOneWriteCall) {
  struct Job {
    int experiments;
    int missing;  // the experiment whose file is missing, 0 for none
  };
  struct Case {
    const char* what;
    std::vector<Job> jobs;
  };
  const Case cases[] = {
      {"one job of 6 experiments", {{6, 0}}},
      {"one job of 20 experiments", {{20, 0}}},
      {"a job of 20, then a shorter program over it", {{20, 0}, {1, 0}}},
      {"a job ended by a missing file, then a job of 2", {{4, 3}, {2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    std::size_t sas_lines_written = 0;
    std::size_t last_program_lines = 0;
    for (std::size_t j = 0; j < c.jobs.size(); ++j) {
      const Job& job = c.jobs[j];
      type_job(job.experiments, j + 1 < c.jobs.size() ? "y" : "n", job.missing);
      if (job.missing == 0) {
        last_program_lines = kBlocks *
                             (kStatementsPerBlock + static_cast<std::size_t>(job.experiments));
        sas_lines_written += last_program_lines;
      }
    }
    ASSERT_TRUE(run()) << "the run ended early; last record: "
                       << (host.records.empty() ? "" : host.records.back());

    // The console: one call per record, and as many CR LF in all it was given as calls.
    std::string console;
    for (const std::string& record : host.records) console += record;
    EXPECT_GT(host.records.size(), 10u);
    EXPECT_EQ(crlf_count(console), host.records.size());
    EXPECT_EQ(not_one_record(host.records), std::vector<std::string>{});
    // Each typed line is followed by one line end of its own.
    EXPECT_EQ(host.line_ends.size(), typed_lines);
    EXPECT_EQ(host.line_ends, std::vector<std::string>(typed_lines, "\r\n"));

    // The SAS program file: one call per statement or data line, nothing written elsewhere.
    ASSERT_EQ(files.writes.size(), 1u) << "only the SAS program file is written";
    const std::vector<std::string>& sas_calls = files.writes.begin()->second;
    EXPECT_EQ(files.writes.begin()->first, kSasName);
    EXPECT_EQ(sas_calls.size(), sas_lines_written);
    EXPECT_EQ(not_one_record(sas_calls), std::vector<std::string>{});
    EXPECT_EQ(files.write_calls, static_cast<int>(sas_lines_written));
    // What the file holds in the end is the last program: its lines, as many CR LF.
    const std::string program = files.contents(kSasName);
    EXPECT_EQ(crlf_count(program), last_program_lines);
    std::string last_calls;
    for (std::size_t i = sas_calls.size() - last_program_lines; i < sas_calls.size(); ++i) {
      last_calls += sas_calls[i];
    }
    EXPECT_EQ(program, last_calls);
  }
}

}  // namespace
