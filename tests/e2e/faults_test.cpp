// Faults: a full disk, a SAS file held by another opener, standard input that ends or brings
// absurd lines, ARI files of garbage or of one enormous line, a job abandoned over an existing
// SAS program, a start with a standard stream closed, and a pipe named like an ARI file. Each
// case checks the message, the exit code and that nothing is lost.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include "ari/job.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/fakes.h"
#include "textio/channels.h"

namespace e2e {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Built with AddressSanitizer (the asan preset builds the program the same way), a run keeps
// freed blocks in quarantine and needs shadow memory: its peaks may be half as much again.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kMemorySlack = 1.5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr double kMemorySlack = 1.5;
#else
constexpr double kMemorySlack = 1.0;
#endif
#else
constexpr double kMemorySlack = 1.0;
#endif
const std::string kSasName = "d:\\data\\map\\expsas.sas";

// Standard error of a run ended by a failure: the platform's texts (each in a box of its own),
// then the report, its traceback and the end of the run with exit code 1.
void expect_failure(const std::string& err, int exit_code, const std::vector<std::string>& boxes) {
  EXPECT_EQ(exit_code, 1);
  std::string head = "Running\n";
  for (const std::string& box : boxes) head += "Orvane run-time error \n" + box + "\r\n";
  head += "Image              PC        Routine            Line        Source             \n";
  EXPECT_EQ(err.substr(0, head.size()), head) << err;
  const std::string tail = normal_end(1);
  ASSERT_GE(err.size(), head.size() + tail.size()) << err;
  EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
}

std::string report(int number, const std::string& message, const std::string& unit_and_file) {
  return "valtor: severe (" + std::to_string(number) + "): " + message + ", " + unit_and_file;
}
const std::string kConsoleIn = "unit -4, file CONIN$";
const std::string kSasUnit = "unit 80, file " + kSasName;

std::string sixty_blocks(const std::string& data_lines) {
  std::string program;
  for (int block = 1; block <= 60; ++block) program += sas_block(block, data_lines);
  return program;
}

// ---------------------------------------------------------------------------------------------
// The program run with standard input from a file and its output to files, so that nothing big
// passes through this process; wait4 gives the child's peak resident set.

struct Measured {
  int exit_code = -1;
  std::string err;
  std::uintmax_t out_size = 0;
  std::string out_head;  // the first and last bytes of standard output
  std::string out_tail;
  long peak_kib = 0;
};

std::string read_part(const std::string& path, std::uintmax_t offset, std::size_t length) {
  std::string part(length, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const ssize_t got = ::pread(fd, part.data(), length, static_cast<off_t>(offset));
  ::close(fd);
  part.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return part;
}

// `address_space`: bytes of address space the program may take, when not 0 (a run that needs more
// fails instead of taking the machine's memory; not with AddressSanitizer, whose shadow memory
// takes terabytes).
Measured run_measured(const std::string& folder, const std::string& input_path,
                      rlim_t address_space = 0) {
  const std::string program = binary();
  const std::string out_path = folder + "/stdout.txt";
  const std::string err_path = folder + "/stderr.txt";
  std::string path_entry = "PATH=/usr/bin:/bin";
  std::string locale_entry = "LC_ALL=C";
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  char* const envp[] = {path_entry.data(), locale_entry.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open(input_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(folder.c_str()) != 0) {
      ::_exit(126);
    }
    const rlimit limit{address_space, address_space};
    if (address_space != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  Measured m;
  m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.peak_kib = usage.ru_maxrss;
  m.err = read_part(err_path, 0, 64 * 1024);
  m.out_size = std::filesystem::file_size(out_path);
  m.out_head = read_part(out_path, 0, 4096);
  m.out_tail = read_part(out_path, m.out_size > 4096 ? m.out_size - 4096 : 0, 4096);
  return m;
}

// Writes a file piece by piece, without holding it whole.
class Writer {
 public:
  explicit Writer(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) throw std::runtime_error("cannot write " + path);
  }
  ~Writer() { close(); }
  Writer& add(const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    return *this;
  }
  // `piece` repeated until `total` bytes are written (the last copy cut).
  Writer& repeat(const std::string& piece, std::size_t total) {
    std::string block;
    while (block.size() < kMiB) block += piece;
    for (std::size_t done = 0; done < total;) {
      const std::size_t n = std::min(total - done, block.size() - block.size() % piece.size());
      std::fwrite(block.data(), 1, n, file_);
      done += n;
    }
    return *this;
  }
  void close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

 private:
  std::FILE* file_;
};

class Faults : public AriRun {
 protected:
  // A short whole job's peak resident set: what every run needs before it meets a long line.
  long baseline_kib() {
    Writer(folder_ + "/short.txt").add("exp\n0\nn\n");
    const Measured m = run_measured(folder_, folder_ + "/short.txt");
    EXPECT_EQ(m.exit_code, 0) << m.err;
    return m.peak_kib;
  }
  // The peak beyond the baseline stays within `times` the line's size.
  void expect_memory_bounded(const Measured& m, long baseline, std::size_t line, double times) {
    const double extra = static_cast<double>(m.peak_kib - baseline) * 1024.0;
    std::printf(
        "    peak resident set %ld KiB (short job %ld KiB) for a line of %zu MiB: "
        "%.2f times the line\n",
        m.peak_kib, baseline, line / kMiB, extra / static_cast<double>(line));
    EXPECT_LE(extra, times * kMemorySlack * static_cast<double>(line));
  }
};

// ---------------------------------------------------------------------------------------------
// The disk fills up while the SAS program is written.

TEST_F(Faults, DiskFullWhileWritingTheSasProgramGivesThePlatformsTextThen38) {
  if (!native_build()) GTEST_SKIP() << "/dev/full belongs to this system";
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(::symlink("/dev/full", in_map("expsas.sas").c_str()), 0);
  const Result r = run({"exp", "0", "n"});
  expect_failure(r.err, r.exit_code,
                 {"valtor: There is not enough space on the disk.",
                  report(38, "error during write", kSasUnit)});
  EXPECT_EQ(r.out, banner() + job_start("exp", "0")) << "no completion message, no more prompts";
  // The name still leads to the device: the program neither removed nor replaced it.
  struct stat st;
  ASSERT_EQ(::lstat(in_map("expsas.sas").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A disk that takes `capacity` bytes in all; a write beyond it puts what fits and fails with 112.
class FillingDisk : public testing_support::MemFileSystem {
 public:
  std::size_t capacity = static_cast<std::size_t>(-1);
  std::size_t used = 0;
  std::uint32_t write(platform::FileHandle file, const char* data, std::size_t size,
                      std::size_t* put) override {
    const std::size_t n = std::min(size, capacity - used);
    const std::uint32_t error = MemFileSystem::write(file, data, n, put);
    used += *put;
    if (error == 0 && n < size) return platform::error::kDiskFull;
    return error;
  }
};

TEST(FaultsInProcess, RecordsBeforeTheFailingWriteStayInTheSasProgram) {
  auto job = std::make_unique<ari::JobRecord>();
  job->experiment_count = 3;
  for (int e = 0; e < 3; ++e) {
    for (int lead = 0; lead < ari::kLeads; ++lead) {
      job->ari_table[e][lead] = static_cast<float>(100 + 7 * e + lead);
      job->rest_table[e][lead] = static_cast<float>(400 - 50 * e - lead);
    }
  }
  job->sas_file_name.assign(kSasName.data(), kSasName.size());

  struct Outcome {
    int exit_code = 0;  // 0: the program went on
    std::string content;
    testing_support::FakeConsoleHost host;
    int open_handles = 0;
  };
  auto write_with = [&](std::size_t capacity) {
    FillingDisk disk;
    disk.put_folder("d:\\data\\map");
    disk.capacity = capacity;
    Outcome outcome;
    textio::reset_channel_table_for_tests();
    textio::attach_platform(&disk, &outcome.host);
    try {
      ari::write_sas_program(*job);
    } catch (const testing_support::RunEnded& ended) {
      outcome.exit_code = ended.exit_code;
    }
    outcome.content = disk.contents(kSasName);
    outcome.open_handles = disk.open_handles();
    textio::reset_channel_table_for_tests();
    return outcome;
  };

  const Outcome whole = write_with(static_cast<std::size_t>(-1));
  ASSERT_EQ(whole.exit_code, 0);
  const std::string& program = whole.content;
  ASSERT_EQ(program.substr(0, 32), " data d;\r\n input x y;\r\n cards;\r\n");
  ASSERT_EQ(whole.host.records.size(), 1u) << "the completion message";

  // The disk fills before the first byte, inside the first record, right after it, inside a data
  // line, half-way, and one byte short of the end.
  const std::size_t first_record = std::string(" data d;\r\n").size();
  const std::size_t data_line_inside = program.find(" cards;\r\n") + 9 + 5;
  for (std::size_t capacity : {std::size_t{0}, std::size_t{4}, first_record, data_line_inside,
                               program.size() / 2, program.size() - 1}) {
    SCOPED_TRACE("disk of " + std::to_string(capacity) + " bytes");
    const Outcome full = write_with(capacity);
    EXPECT_EQ(full.exit_code, 1);
    ASSERT_EQ(full.host.boxes.size(), 2u);
    EXPECT_EQ(full.host.boxes[0].second, "valtor: There is not enough space on the disk.\r\n");
    EXPECT_EQ(full.host.boxes[1].second.substr(0, full.host.boxes[1].second.find("\r\n")),
              report(38, "error during write", kSasUnit));
    // Every byte that went out before the disk filled is there, and in its place.
    EXPECT_EQ(full.content, program.substr(0, capacity));
    EXPECT_TRUE(full.host.records.empty()) << "no completion message";
    EXPECT_EQ(full.open_handles, 0) << "the end of the run releases the file";
  }
  EXPECT_EQ(write_with(program.size()).exit_code, 0) << "exactly enough room is enough";
}

// ---------------------------------------------------------------------------------------------
// Another opener holds the SAS program file.

TEST_F(Faults, SasFileHeldByAnotherOpenerGivesThePlatformsTextThen30AndStaysUnchanged) {
  if (!native_build()) GTEST_SKIP() << "the lock is this system's";
  const std::string old_program("old program\r\n\x1A\x00\xFF kept", 19);
  for (short lock_type : {short{F_WRLCK}, short{F_RDLCK}}) {
    SCOPED_TRACE(lock_type == F_WRLCK ? "held for writing" : "held for reading");
    write_file(in_map("expsas.sas"), old_program);
    const int fd = ::open(in_map("expsas.sas").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = lock_type;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);

    const Result held = run({"exp", "0", "n"});
    expect_failure(held.err, held.exit_code,
                   {"valtor: The process cannot access the file because it is being used by "
                    "another process.",
                    report(30, "open failure", kSasUnit)});
    EXPECT_EQ(held.out, banner() + job_start("exp", "0"));
    EXPECT_EQ(read_file(in_map("expsas.sas")), old_program);
    ::close(fd);
  }
  // Released, the same answers write the program.
  const Result freed = run({"exp", "0", "n"});
  EXPECT_EQ(freed.exit_code, 0) << freed.err;
  EXPECT_EQ(read_file(in_map("expsas.sas")), sixty_blocks(""));
}

// ---------------------------------------------------------------------------------------------
// Standard input ends, or brings the end-of-file line 0x1A, at each prompt in turn.

TEST_F(Faults, InputEndingAtEachPromptEndsTheRunWith24) {
  std::vector<float> first(64, 10.0f), second(64, 250.0f);
  write_file(in_map("exp1.ari"), ari_file(first, second));
  const std::vector<std::string> answers = {"exp", "1", "1", "499", "n"};
  const std::string dialogue[] = {
      rec(ari::text::kCommonPartPrompt),
      typed("exp") + rec(ari::text::kCountPrompt),
      typed("1") + rec(ari::text::kVariablePartPrompt),
      typed("1") +
          rec(std::string(ari::text::kClPromptHead.bytes, ari::text::kClPromptHead.length) + "1" +
              std::string(ari::text::kClPromptTail.bytes, ari::text::kClPromptTail.length)),
      typed("499") + done("d:\\data\\map\\expsas.sas   ") + rec(ari::text::kContinuePrompt),
  };
  const std::string whole_program = sixty_blocks(data_line(0, 0));
  for (const bool end_line : {false, true}) {
    for (std::size_t prompt = 0; prompt < answers.size(); ++prompt) {
      SCOPED_TRACE((end_line ? "0x1A line at prompt " : "input ends at prompt ") +
                   std::to_string(prompt + 1));
      std::filesystem::remove(in_map("expsas.sas"));
      std::vector<std::string> lines(answers.begin(), answers.begin() + prompt);
      if (end_line) lines.push_back("\x1A");
      const Result r = run(lines);
      expect_failure(r.err, r.exit_code, {report(24, "end-of-file during read", kConsoleIn)});
      std::string shown = banner();
      for (std::size_t i = 0; i <= prompt; ++i) shown += dialogue[i];
      if (end_line) shown += typed("\x1A");
      EXPECT_EQ(r.out, shown);
      // The job that was complete before the input ended keeps its whole program.
      if (prompt == answers.size() - 1) {
        EXPECT_EQ(read_file(in_map("expsas.sas")), whole_program);
      } else {
        EXPECT_FALSE(file_exists(in_map("expsas.sas")));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Typed lines of 50 MB.

TEST_F(Faults, FiftyMegabyteTypedLinesEndTheRunOrAreReadWithBoundedMemory) {
  if (!native_build()) GTEST_SKIP() << "the native program's memory";
  const long baseline = baseline_kib();
  const std::size_t size = 50 * kMiB;
  struct Case {
    const char* what;
    std::string before;  // answers before the long line
    std::string prefix;  // the long line: its first bytes, a piece repeated, its last bytes
    std::string piece;
    std::string suffix;
    std::string after;  // answers after it
    int failure;        // 0: the job goes on
    std::string failure_text;
  };
  const Case cases[] = {
      {"text prompt, one word", "", "", "a", "", "", 59, "list-directed I/O syntax error"},
      {"text prompt, quoted", "", "'", "x", "'", "", 59, "list-directed I/O syntax error"},
      {"integer prompt, digits", "exp\n", "", "9", "", "", 64, "input conversion error"},
      {"integer prompt, blanks before the number", "exp\n", "", " ", "0", "n\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = folder_ + "/input.txt";
    Writer(input)
        .add(c.before + c.prefix)
        .repeat(c.piece, size - c.prefix.size() - c.suffix.size())
        .add(c.suffix + "\n" + c.after);
    const Measured m = run_measured(folder_, input);
    std::filesystem::remove(input);
    std::string shown_before = banner() + rec(ari::text::kCommonPartPrompt);
    if (!c.before.empty()) shown_before += typed("exp") + rec(ari::text::kCountPrompt);
    EXPECT_EQ(m.out_head.substr(0, shown_before.size()), shown_before);
    // Shown after the dialogue: the whole line as typed and the line end, then only what the job
    // shows when it goes on.
    const std::string line_end = (c.suffix.empty() ? c.piece : c.suffix) + "\r\n";
    std::string shown_after = line_end;
    if (c.failure != 0) {
      expect_failure(m.err, m.exit_code, {report(c.failure, c.failure_text, kConsoleIn)});
    } else {
      EXPECT_EQ(m.exit_code, 0) << m.err;
      EXPECT_EQ(m.err, "Running\n" + normal_end(0));
      shown_after += done("d:\\data\\map\\expsas.sas   ") + continue_prompt("n");
      EXPECT_EQ(read_file(in_map("expsas.sas")), sixty_blocks(""));
    }
    EXPECT_EQ(m.out_size, shown_before.size() + size - 1 + shown_after.size());
    ASSERT_GE(m.out_tail.size(), shown_after.size());
    EXPECT_EQ(m.out_tail.substr(m.out_tail.size() - shown_after.size()), shown_after);
    // The host's pending input, its raw line and the typed line, and the reader's line buffer
    // each hold the line once.
    expect_memory_bounded(m, baseline, size, 5.0);
  }
}

// ---------------------------------------------------------------------------------------------
// ARI files of garbage, and of one 200 MB line.

TEST_F(Faults, GarbageAriFilesEndTheJobWithErrorAndTheRunGoesOn) {
  std::mt19937 random(20240611);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  std::string noisy_numbers;  // digits, signs, blanks, commas and line ends, with stray bytes
  const char alphabet[] = "0123456789 .,+-eE/*'\"\n\r\t\x1A\x00\xFF";
  for (int i = 0; i < 64 * 1024; ++i) noisy_numbers += alphabet[random() % (sizeof alphabet - 1)];
  const std::pair<const char*, std::string> cases[] = {
      {"random bytes", noise},
      {"random number-like bytes", noisy_numbers},
      {"NUL bytes", std::string(64 * 1024, '\0')},
      {"one NUL byte", std::string(1, '\0')},
      {"empty", ""},
      {"an end-of-file line first", "\x1A\n1 2 3 4\n"},
      {"values cut short", "1 2 3 4\n1.5 2.5\n"},
  };
  std::vector<float> zero(64, 0.0f);
  write_file(in_map("exp2.ari"), ari_file(zero, zero));
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    write_file(in_map("exp1.ari"), bytes);
    // The damaged job, then a sound one in the same run.
    const Result r = run({"exp", "1", "1", "y", "exp", "1", "2", "300", "n"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "Running\n" + normal_end(0));
    EXPECT_EQ(r.out, banner() + job_start("exp", "1") + rec(ari::text::kVariablePartPrompt) +
                         typed("1") + rec("error") + continue_prompt("y") + job_start("exp", "1") +
                         experiment("2", "2", "300") + done("d:\\data\\map\\expsas.sas   ") +
                         continue_prompt("n"));
    EXPECT_EQ(read_file(in_map("expsas.sas")), sixty_blocks(data_line(0, 0)));
  }
}

TEST_F(Faults, ATwoHundredMegabyteLineOfRealsIsReadWithBoundedMemory) {
  if (!native_build()) GTEST_SKIP() << "the native program's memory";
  const long baseline = baseline_kib();
  const std::size_t size = 200 * kMiB;
  {
    Writer w(in_map("big1.ari"));
    w.add("1 2 3 4 ");
    w.repeat("12.5 -3.25e1 0.0078125 7d2 1e-3 ", size - 8);
    w.add("\n");
  }
  Writer(folder_ + "/input.txt").add("big\n1\n1\n500\nn\n");
  const Measured m = run_measured(folder_, folder_ + "/input.txt");
  std::filesystem::remove(in_map("big1.ari"));
  EXPECT_EQ(m.exit_code, 0) << m.err;
  EXPECT_EQ(m.err, "Running\n" + normal_end(0));
  EXPECT_EQ(m.out_head, banner() + job_start("big", "1") + experiment("1", "1", "500") +
                            done("d:\\data\\map\\bigsas.sas   ") + continue_prompt("n"));
  EXPECT_EQ(read_file(in_map("bigsas.sas")), sixty_blocks(data_line(0, 0)));
  // One line buffer, holding the line's first MiB: its values are all there.
  expect_memory_bounded(m, baseline, size, 2.0);
}

// An ARI file without end, or of gigabytes without a line end: the line is held up to the record
// limit, and the job ends with "error" at once.
TEST_F(Faults, AnAriFileOfEndlessOrGigabytesOfZeroBytesEndsTheJobWithError) {
  if (!native_build()) GTEST_SKIP() << "the native program's memory and devices";
  const long baseline = baseline_kib();
  std::filesystem::remove(in_map("expsas.sas"));  // the short job's
  const std::string sparse = folder_ + "/zeros";
  std::ofstream(sparse).close();
  std::filesystem::resize_file(sparse, std::uintmax_t{2} << 30);  // 2 GiB that take no disk
  const rlim_t address_space = kMemorySlack > 1.0 ? 0 : 512 * kMiB;
  Writer(folder_ + "/input.txt").add("exp\n1\n1\nn\n");
  for (const std::string& target : {std::string("/dev/zero"), sparse}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(in_map("exp1.ari"));
    std::filesystem::create_symlink(target, in_map("exp1.ari"));
    const Measured m = run_measured(folder_, folder_ + "/input.txt", address_space);
    EXPECT_EQ(m.exit_code, 0) << m.err;
    EXPECT_EQ(m.err, "Running\n" + normal_end(0));
    EXPECT_EQ(m.out_head, banner() + job_start("exp", "1") + rec(ari::text::kVariablePartPrompt) +
                              typed("1") + rec("error") + continue_prompt("n"));
    EXPECT_FALSE(file_exists(in_map("expsas.sas")));
    // The line buffer, at most the record limit of 1 MiB.
    std::printf("    peak resident set %ld KiB (short job %ld KiB)\n", m.peak_kib, baseline);
    EXPECT_LE(m.peak_kib - baseline, static_cast<long>(4 * 1024 * kMemorySlack));
  }
  std::filesystem::remove(sparse);
}

// ---------------------------------------------------------------------------------------------
// A job abandoned at a damaged ARI file leaves an existing SAS program exactly as it was.

TEST_F(Faults, AnAbandonedJobLeavesTheExistingSasProgramByteForByte) {
  std::string existing = sixty_blocks(data_line(1, 2));
  existing += std::string("\0\x1A\xFF\r\n no line end", 17);
  std::vector<float> zero(64, 0.0f);
  write_file(in_map("exp1.ari"), ari_file(zero, zero));
  const struct {
    const char* what;
    std::string damaged;  // the second experiment's file
  } cases[] = {
      {"syntax", "1 2 3 4\nabc\n"},
      {"conversion", "1 2 3 4\n1e99\n"},
      {"cut short", "1 2 3 4\n1 2 3\n"},
      {"NUL bytes", std::string(1000, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(in_map("expsas.sas"), existing);
    write_file(in_map("exp2.ari"), c.damaged);
    const Result r = run({"exp", "2", "1", "400", "2", "n"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, banner() + job_start("exp", "2") + experiment("1", "1", "400") +
                         rec(ari::text::kVariablePartPrompt) + typed("2") + rec("error") +
                         continue_prompt("n"));
    EXPECT_EQ(read_file(in_map("expsas.sas")), existing);
  }
}

// ---------------------------------------------------------------------------------------------
// The program started in surroundings a shell does not usually give: a standard stream closed,
// a pipe in place of an ARI file. Input comes from a file, output and error go to files; a run
// still going at its deadline is killed with everything it started.

struct Surrounded {
  int exit_code = -1;
  bool ended = false;  // before the deadline
  std::chrono::steady_clock::time_point end_time;
  std::string out;
  std::string err;
};

Surrounded run_surrounded(const std::string& folder, const std::string& answers,
                          const std::vector<int>& closed, std::chrono::seconds deadline) {
  const std::string in_path = folder + "/answers.txt";
  const std::string out_path = folder + "/stdout.txt";
  const std::string err_path = folder + "/stderr.txt";
  write_file(in_path, answers);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  std::vector<std::string> args;
  if (!runner().empty()) args.push_back(runner());
  args.push_back(binary());
  std::vector<std::string> env_strings = {"LC_ALL=C"};
  for (const char* name : {"PATH", "HOME", "ARI_WINEPREFIX", "WINEPREFIX", "USER"}) {
    if (const char* value = std::getenv(name))
      env_strings.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> argv, envp;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(folder.c_str()) != 0) {
      ::_exit(126);
    }
    for (int fd : {in, out, err}) ::close(fd);
    for (int fd : closed) ::close(fd);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  Surrounded result;
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.ended = true;
      break;
    }
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= give_up) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.end_time = std::chrono::steady_clock::now();
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

// Started with a standard stream closed, the program must not open the damaged ARI file in its
// place: the file would receive the dialogue or the failure report. The stream reads as empty or
// takes what is written; the report still goes where it can.
TEST_F(Faults, AStandardStreamClosedAtStartLeavesTheDamagedAriFileUnchanged) {
  const std::string damaged = "1 2 3 4\nabc\n";  // stays connected after "error"
  const std::string answers = "exp\n1\n1\n";     // then the input ends at the continue prompt
  const std::string dialogue = banner() + job_start("exp", "1") +
                               rec(ari::text::kVariablePartPrompt) + typed("1") + rec("error") +
                               rec(ari::text::kContinuePrompt);
  const std::string console_ends = report(24, "end-of-file during read", kConsoleIn);
  const struct {
    int stream;
    std::string out;  // what standard output shows; nothing when it is the closed one
    bool report_shown;
  } cases[] = {
      {0, banner() + rec(ari::text::kCommonPartPrompt), true},  // the first answer meets the end
      {1, "", true},
      {2, dialogue, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("standard stream " + std::to_string(c.stream) + " closed");
    write_file(in_map("exp1.ari"), damaged);
    const Surrounded r = run_surrounded(folder_, answers, {c.stream}, std::chrono::seconds(60));
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(read_file(in_map("exp1.ari")), damaged);
    if (!native_build()) {
      // wine hands a closed descriptor to the program as a standard handle that fails (reading
      // gives 39, writing 38) rather than as an empty stream: the failure comes earlier, but
      // nothing reaches the ARI file either.
      EXPECT_EQ(r.exit_code, 1);
      if (c.report_shown) {
        EXPECT_NE(r.err.find("Orvane run-time error \n"), std::string::npos);
      }
      continue;
    }
    EXPECT_EQ(r.out, c.out);
    if (c.report_shown) {
      expect_failure(r.err, r.exit_code, {console_ends});
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(file_exists(in_map("expsas.sas")));
  }
}

// A pipe named like an ARI file: the writer sends 20 values and closes. The program holds no
// writer of its own, so the close ends the file, which is short: "error", and the run goes on.
TEST_F(Faults, APipeNamedLikeAnAriFileEndsWithItsWritersCloseAndShowsError) {
  if (!native_build()) GTEST_SKIP() << "pipes in a folder belong to this system";
  const std::string fifo = in_map("exp1.ari");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  constexpr auto kWithin = std::chrono::seconds(1);
  constexpr auto kDeadline = std::chrono::seconds(30);

  // The writer opens when the program has opened the pipe for reading.
  std::atomic<bool> sent{false};
  std::atomic<std::chrono::steady_clock::time_point::rep> closed_at{0};
  std::thread writer([&] {
    const auto give_up = std::chrono::steady_clock::now() + kDeadline;
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < give_up) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until a reader
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const std::string twenty = "1 2 3 4\n1 2 3 4 5 6 7 8\n9 10 11 12 13 14 15 16\n";
    sent = ::write(fd, twenty.data(), twenty.size()) == static_cast<ssize_t>(twenty.size());
    ::close(fd);
    closed_at = std::chrono::steady_clock::now().time_since_epoch().count();
  });
  const Surrounded r = run_surrounded(folder_, "exp\n1\n1\nn\n", {}, kDeadline);
  writer.join();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(r.ended) << "the run waited for more than the writer sent";
  const std::chrono::steady_clock::time_point closed{
      std::chrono::steady_clock::duration(closed_at.load())};
  std::printf("    the run ended %.3f s after the writer's close\n",
              std::chrono::duration<double>(r.end_time - closed).count());
  EXPECT_LT(r.end_time - closed, kWithin);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Running\n" + normal_end(0));
  EXPECT_EQ(r.out, banner() + job_start("exp", "1") + rec(ari::text::kVariablePartPrompt) +
                       typed("1") + rec("error") + continue_prompt("n"));
  EXPECT_FALSE(file_exists(in_map("expsas.sas")));
}

}  // namespace
}  // namespace e2e
