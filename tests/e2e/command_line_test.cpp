// The command line: --help, -h and --version answer on standard output without the dialogue;
// any other argument is not read and the dialogue runs as without one.
#include <filesystem>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

// Standard output as the native program writes it: a Windows build's text output ends its lines
// with CR LF.
std::string without_carriage_returns(std::string text) {
  if (native_build()) return text;
  std::erase(text, '\r');
  return text;
}

class CommandLine : public AriRun {
 protected:
  // The answers of a whole job with no experiment, which the dialogue would take and act on.
  Result run_with(const std::vector<std::string>& arguments) {
    return run_program(binary(), runner(), folder_, "exp\n0\nn\n", {"LC_ALL=C"}, arguments);
  }
};

TEST_F(CommandLine, HelpAndVersionAnswerWithoutTheDialogue) {
  struct Case {
    std::vector<std::string> arguments;
    bool usage;
  };
  const Case cases[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--help", "exp"}, true},
      {{"--version"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const Result r = run_with(c.arguments);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "") << "no status word, no exit question";
    const std::string out = without_carriage_returns(r.out);
    if (c.usage) {
      EXPECT_EQ(out.rfind("Usage: ari\n       ari -h | --help\n       ari --version\n\n", 0), 0u)
          << out;
      for (const char* piece : {"d:\\data\\map\\NAMEn.ari", "d:\\data\\map\\NAMEsas.sas",
                                "Exit status: 0 after a normal end, 1 after a failure report.",
                                "man ari", "ari-fit --help"}) {
        EXPECT_NE(out.find(piece), std::string::npos) << piece;
      }
    } else {
      EXPECT_EQ(out, "ari " ARI_EXPECTED_VERSION "\n");
    }
    EXPECT_EQ(out.find(std::string(ari::text::kCommonPartPrompt.bytes,
                                   ari::text::kCommonPartPrompt.length)),
              std::string::npos);
    EXPECT_FALSE(file_exists(in_map("expsas.sas"))) << "the answers were not taken";
  }
}

// Arguments other than a first -h, --help or --version are not read: the same transcript, the
// same SAS program as with none.
TEST_F(CommandLine, OtherArgumentsRunTheDialogueAsWithoutThem) {
  const Result plain = run_with({});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  const std::string sas = read_file(in_map("expsas.sas"));
  ASSERT_FALSE(sas.empty());
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"exp"}, {"--helpme"}, {"-"}, {"-v"}, {"x", "--help"}, {"--Version"}}) {
    SCOPED_TRACE(arguments.front());
    std::filesystem::remove(in_map("expsas.sas"));
    const Result r = run_with(arguments);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, plain.err);
    EXPECT_EQ(read_file(in_map("expsas.sas")), sas);
  }
}

TEST_F(CommandLine, AnAnswerThatCannotBeWrittenFails) {
  if (!native_build()) GTEST_SKIP() << "/dev/full belongs to this system";
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const char* argument : {"--help", "--version"}) {
    SCOPED_TRACE(argument);
    const std::string script = folder_ + "/full.sh";
    write_file(script, "#!/bin/sh\nexec \"" + binary() + "\" " + argument + " >/dev/full\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const Result r = run_program(script, "", folder_, "", {"LC_ALL=C"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("ari: cannot write to standard output: ", 0), 0u) << r.err;
  }
}

}  // namespace
}  // namespace e2e
