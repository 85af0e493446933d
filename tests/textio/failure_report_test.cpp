/*
 * Checks the text that format_report builds for a failure and what end_run leaves behind. The
 * report tests fill a channel and an array of frames by hand and compare the returned characters,
 * so no real failure or stack walk is involved. The last test connects a channel to an open file,
 * ends the run and looks at the exit code, the open handles and the closing question.
 */
#include <string>

#include "tests/support/textio_fixture.h"
#include "textio/failure_report.h"

namespace {

using testing_support::TextioTest;

// The frames start zeroed and the third stays so, which gives the line made of "Unknown" and a
// zero PC. The long names show the cut to the column width, and the PC keeps its last eight
// hexadecimal digits: 123456789ABC is printed as 56789ABC. The first line ends in CR LF, the table
// lines in LF alone.
TEST_F(TextioTest, ReportLayoutWithTraceback) {
  textio::channel_entry& channel = *textio::find_channel(80);
  std::snprintf(channel.file_name, sizeof channel.file_name, "d:\\data\\map\\expsas.sas");
  platform::Frame frames[3] = {};
  std::snprintf(frames[0].image, sizeof frames[0].image, "ari");
  frames[0].pc = 0x1A2B;
  std::snprintf(frames[0].routine, sizeof frames[0].routine, "write_sas_program_with_a_long_name");
  frames[0].line = 123;
  std::snprintf(frames[0].source, sizeof frames[0].source, "sas_writer.cpp");
  std::snprintf(frames[1].image, sizeof frames[1].image, "a_library_with_a_long_name.so");
  frames[1].pc = 0x123456789ABCull;
  char out[2048];
  std::size_t n = textio::format_report(29, &channel, frames, 3, out, sizeof out);
  const std::string expected =
      "valtor: severe (29): file not found, unit 80, file d:\\data\\map\\expsas.sas\r\n"
      "Image              PC        Routine            Line        Source             \n"
      "ari                00001A2B  write_sas_program         123  sas_writer.cpp\n"
      "a_library_with_a_  56789ABC  Unknown               Unknown  Unknown\n"
      "Unknown            00000000  Unknown               Unknown  Unknown\n";
  EXPECT_EQ(std::string(out, n), expected);
}

// A null channel leaves the unit and file out of the first line. Of the 25 frames passed, 20 may
// appear, so 22 line feeds are expected in total.
TEST_F(TextioTest, ReportWithoutChannelAndTracebackLimit) {
  platform::Frame frames[25] = {};
  char out[8192];
  std::size_t n = textio::format_report(41, nullptr, frames, 25, out, sizeof out);
  std::string text(out, n);
  EXPECT_EQ(text.substr(0, text.find('\r')), "valtor: severe (41): insufficient virtual memory");
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 1 + 1 + 20) << "report, header and at most 20 routine lines";
}

TEST_F(TextioTest, EndRunReleasesFilesAndAsksTheExitQuestion) {
  files.put("d:\\a.ari", "1\n");
  textio::channel_entry& channel = *textio::find_channel(100);
  ASSERT_EQ(files.open("d:\\a.ari", platform::kAccessRead, platform::kShareRead,
                       platform::Disposition::kOpenExisting, &channel.handle),
            0u);
  // The handle was opened directly on `files`, without open_channel, so the fields that mark the
  // channel as a connected disk file have to be set by hand before end_run.
  channel.connected = true;
  channel.kind = textio::ChannelKind::kDiskFile;
  EXPECT_EQ(exit_code_of([] { textio::end_run(0); }), 0);
  EXPECT_EQ(files.open_handles(), 0);
  EXPECT_EQ(host.exit_caption, "ari");
  EXPECT_EQ(host.exit_text, "Program Terminated with exit code 0\nExit Window?");
}

}  // namespace
