/*
 * Starts a child process on three pipes, then has one poll loop feed its input while draining both
 * outputs, so that neither process blocks on a full pipe. The child is reaped only after the loop
 * has seen both outputs close. The remaining functions prepare and inspect the files such a run
 * works on, byte for byte.
 */
#include "tests/e2e/run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

Result run_program(const std::string& program, const std::string& runner, const std::string& folder,
                   const std::string& input, const std::vector<std::string>& environment,
                   const std::vector<std::string>& arguments) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> env_strings;
  for (const char* name : {"PATH", "HOME", "ARI_WINEPREFIX", "WINEPREFIX", "USER"}) {
    const char* value = std::getenv(name);
    if (value != nullptr) env_strings.push_back(std::string(name) + "=" + value);
  }
  for (const std::string& entry : environment) env_strings.push_back(entry);
  // The pointers aim into env_strings, so they are taken only once it has stopped growing; args
  // and argv follow the same order.
  std::vector<char*> envp;
  for (std::string& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args;
  if (!runner.empty()) args.push_back(runner);
  args.push_back(program);
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // A copy of in_pipe[1] left open here would keep the child from ever seeing the end of its own
    // input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    // The folder changes first, so a relative program path is resolved from there; execve does not
    // search PATH.
    if (chdir(folder.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // With these write ends still open in the parent, the reads below would never report end of
  // file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  signal(SIGPIPE, SIG_IGN);
  // POLLOUT promises only some room, so a blocking write of a long input could stall while the
  // child waits for its output to be read.
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

  Result result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int open_outputs = 2;
  char buffer[65536];
  while (open_outputs > 0 || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    // Slots shift as descriptors close: once stdout is done, stderr takes slot 0 and input slot 1.
    int out_index = -1, err_index = -1, in_index = -1;
    if (out_pipe[0] >= 0) {
      fds[n] = {out_pipe[0], POLLIN, 0};
      out_index = n++;
    }
    if (err_pipe[0] >= 0) {
      fds[n] = {err_pipe[0], POLLIN, 0};
      err_index = n++;
    }
    if (in_fd >= 0) {
      fds[n] = {in_fd, POLLOUT, 0};
      in_index = n++;
    }
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i : {out_index, err_index}) {
      if (i < 0 || fds[i].revents == 0) continue;
      int& fd = i == out_index ? out_pipe[0] : err_pipe[0];
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == out_index ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fd);
        fd = -1;
        --open_outputs;
      }
    }
    if (in_index >= 0 && fds[in_index].revents != 0) {
      ssize_t put = write(in_fd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // EAGAIN leaves the count alone, and the same bytes are offered after the next poll.
      if (put < 0 && errno != EAGAIN) written = input.size();  // the program stopped reading
      if (written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported as a shell does: SIGKILL, 9, gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ari-e2e-XXXXXX").string();
  // mkdtemp fills in the X characters in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void remove_tree(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(folder, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, just like an empty file; file_exists tells a
// missing one apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace e2e
