// Runs the built program in a folder of its own with piped standard input, as a user's shell
// would, and collects what it wrote.
#pragma once

#include <string>
#include <vector>

namespace e2e {

struct Result {
  std::string out;
  std::string err;
  int exit_code = -1;
};

// Runs `program` (through `runner` when it is not empty: "runner program") with `arguments` in
// `folder` with `input` on standard input and the environment `environment` ("NAME=value"
// entries, added to a minimal environment of PATH and HOME).
Result run_program(const std::string& program, const std::string& runner, const std::string& folder,
                   const std::string& input, const std::vector<std::string>& environment,
                   const std::vector<std::string>& arguments = {});

// A new empty folder below the system's temporary folder; removed by remove_tree.
std::string make_temp_folder();
void remove_tree(const std::string& folder);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

}  // namespace e2e
