#include <cmath>

#include "ari/console.h"
#include "ari/job.h"
#include "ari/notes.h"
#include "ari/texts.h"
#include "ari/two_sum.h"
#include "textio/channels.h"
#include "textio/file_open.h"
#include "textio/free_input.h"

namespace ari {

namespace {

constexpr int kAriChannel = 100;

// Reads the ARI file's list: four header integers and the two series. Stops at the first nonzero
// status; what the list did not reach keeps its contents.
int read_ari_values(JobRecord& job) {
  textio::begin_value_list(kAriChannel, true);
  for (std::int32_t& header : job.header_values) {
    int status = textio::read_value_item(textio::int32_item(&header), false);
    if (status != 0) return status;
  }
  int status = textio::read_value_item(textio::real32_item(job.first_series, kLeads), false);
  if (status != 0) return status;
  return textio::read_value_item(textio::real32_item(job.second_series, kLeads), true);
}

}  // namespace

float rest_of(std::int32_t cycle_length, float ari_value) {
  // The double difference is exact unless the two magnitudes lie far apart; its rounding error
  // (two-sum) then decides a tie that the second rounding to single precision would meet.
  const auto [sum, error] = two_sum(cycle_length, -static_cast<double>(ari_value));
  double nearest = sum;
  if (error != 0) {
    const float low = static_cast<float>(sum);
    const float other = std::nextafter(low, sum < low ? -INFINITY : INFINITY);
    const double midpoint = (static_cast<double>(low) + static_cast<double>(other)) / 2;
    if (sum == midpoint) nearest = std::nextafter(sum, error > 0 ? INFINITY : -INFINITY);
  }
  return static_cast<float>(nearest);
}

LoadResult load_experiment(JobRecord& job) {
  write_line(textio::kPrintChannel, text::kVariablePartPrompt);
  textio::begin_value_list(textio::kReadChannel, false);
  textio::read_value_item(textio::text_item(job.variable_part.bytes, job.variable_part.size()),
                          true);
  job.variable_length = static_cast<std::int32_t>(job.variable_part.length_before_blank());
  const auto variable_length = static_cast<std::size_t>(job.variable_length);

  Joiner()
      .add(job.base_path, static_cast<std::size_t>(job.prefix_length))
      .add(job.variable_part, variable_length)
      .add(".ari", 4)
      .into(job.ari_file_name);

  if (textio::open_channel(kAriChannel, job.ari_file_name.bytes, job.ari_file_name.size(), "old", 3,
                           true) > 0) {
    write_line(textio::kPrintChannel, text::kFileMissing);
    note_missing_file(kAriChannel);
    return LoadResult::kAbandoned;
  }
  const int status = read_ari_values(job);
  if (status > 0) {
    // A damaged file: the channel stays connected, and a later job naming the same file reads
    // on from where this list stopped.
    write_line(textio::kPrintChannel, "error", 5);
    return LoadResult::kAbandoned;
  }
  if (status < 0) {
    // The file ended before its 132nd value: the missing places would hold another experiment's
    // values, so the file is treated as damaged.
    write_line(textio::kPrintChannel, "error", 5);
    textio::close_channel(kAriChannel, false);
    return LoadResult::kAbandoned;
  }
  textio::close_channel(kAriChannel, false);

  for (int lead = 0; lead < kLeads; ++lead) {
    job.ari_value[lead] = job.second_series[lead] - job.first_series[lead];
  }

  Joiner prompt;
  prompt.add(text::kClPromptHead.bytes, text::kClPromptHead.length)
      .add(job.variable_part, variable_length)
      .add(text::kClPromptTail.bytes, text::kClPromptTail.length);
  write_line(textio::kPrintChannel, prompt.data(), prompt.size());
  textio::begin_value_list(textio::kReadChannel, false);
  textio::read_value_item(textio::int32_item(&job.cycle_length), true);

  for (int lead = 0; lead < kLeads; ++lead) {
    job.rest_value[lead] = rest_of(job.cycle_length, job.ari_value[lead]);
  }
  const int row = job.experiment_index - 1;
  for (int lead = 0; lead < kLeads; ++lead) {
    job.ari_table[row][lead] = job.ari_value[lead];
    job.rest_table[row][lead] = job.rest_value[lead];
  }
  return LoadResult::kLoaded;
}

}  // namespace ari
