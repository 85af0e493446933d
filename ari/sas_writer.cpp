/*
 * Turns the two tables into a SAS program file: for each lead that is not excluded, one block with
 * data lines, a nonlinear fit and a plot. A block's points are differences from the last
 * experiment's row, truncated to integers. Rows 0 to experiment_count - 1 must be loaded before,
 * and the channel is opened before the first block and closed after the last.
 */
#include <cmath>
#include <limits>

#include "ari/console.h"
#include "ari/job.h"
#include "ari/texts.h"
#include "ari/two_sum.h"
#include "textio/channels.h"
#include "textio/file_open.h"
#include "textio/record_output.h"

namespace ari {

namespace {

constexpr int kSasChannel = 80;
// Create the file when missing, else reuse it.
constexpr int kUnknown = static_cast<int>(textio::StatusKeyword::kUnknown);
// Lead numbers counted from 1, not table indices; 60 of the 64 leads remain.
constexpr int kExcludedLeads[] = {46, 39, 25, 32};

// A value that shows as six asterisks in a data line's 6-column field.
constexpr std::int32_t kUnshowable = std::numeric_limits<std::int32_t>::min();

void statement(const char* text, std::size_t length) { write_line(kSasChannel, text, length); }

template <std::size_t N>
void statement(const char (&text)[N]) {
  statement(text, N - 1);
}

bool excluded(int lead) {
  for (int excluded_lead : kExcludedLeads) {
    if (lead == excluded_lead) return true;
  }
  return false;
}

void write_block(const JobRecord& job, int lead) {
  statement("data d;");
  statement("input x y;");
  statement("cards;");
  const int count = job.experiment_count;
  for (int j = 1; j <= count; ++j) {
    // The last experiment is the reference, so its own point is (0, 0) as long as its values are
    // finite.
    const int last = count - 1;
    std::int32_t x = kUnshowable;
    std::int32_t y = kUnshowable;
    if (!truncated_difference(job.rest_table[j - 1][lead - 1], job.rest_table[last][lead - 1],
                              &x)) {
      x = kUnshowable;
    }
    if (!truncated_difference(job.ari_table[j - 1][lead - 1], job.ari_table[last][lead - 1], &y)) {
      y = kUnshowable;
    }
    textio::write_fixed_record(kSasChannel, x, y);
  }
  statement(";");
  statement("proc nlin;");
  statement("        parms");
  statement("        b1=0.001 a=50;");
  statement("model y = a * (1-exp(-b1*x));");
  statement("output out=b p=yhat r=yresid;");
  statement("proc plot data=b;");
  statement("plot y*x='a'");
  statement(" yhat*x='p';");
  textio::begin_free_record(kSasChannel);
  textio::put_text_item("title 'No.", 10);
  textio::put_int16_item(job.block_count);
  textio::put_text_item("';", 2);
  textio::end_free_record();
  statement("run;");
  statement(" ");
}

}  // namespace

bool truncated_difference(float a, float b, std::int32_t* out) {
  // `difference` is the nearest double to a - b and `error` what it missed, exactly.
  const auto [difference, error] = two_sum(a, -static_cast<double>(b));
  if (std::isnan(difference)) return false;
  double truncated = std::trunc(difference);
  // For a = 5 and b = 1e-30 the double difference is 5 with a negative error; the exact value is
  // just below 5, so the result must be 4.
  if (truncated == difference && error != 0) {
    // The exact difference lies just beside an integer: toward zero it is the next one in.
    if (difference > 0 && error < 0) truncated -= 1;
    if (difference < 0 && error > 0) truncated += 1;
  }
  // An infinite difference gets this far unchanged, because its error is not a number and fails
  // both sign tests; the range check refuses it.
  if (!(truncated >= std::numeric_limits<std::int32_t>::min() &&
        truncated <= std::numeric_limits<std::int32_t>::max())) {
    return false;
  }
  *out = static_cast<std::int32_t>(truncated);
  return true;
}

void write_sas_program(JobRecord& job) {
  textio::open_channel(kSasChannel, job.sas_file_name.bytes, job.sas_file_name.size(), kUnknown,
                       false);
  job.block_count = 0;
  for (job.lead = 1; job.lead <= kLeads; ++job.lead) {
    if (excluded(job.lead)) continue;
    // Counts written blocks, so the titles have no gaps: lead 26 becomes No. 25.
    ++job.block_count;
    write_block(job, job.lead);
  }
  textio::mark_end_of_file(kSasChannel, false);
  textio::close_channel(kSasChannel, false);

  Joiner message;
  // The file name goes in at its full 25 bytes, padding blanks included.
  message.add(text::kDoneHead.bytes, text::kDoneHead.length)
      .add(job.sas_file_name)
      .add(text::kDoneTail.bytes, text::kDoneTail.length);
  write_line(textio::kPrintChannel, message.data(), message.size());
}

}  // namespace ari
