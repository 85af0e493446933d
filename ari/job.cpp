/*
 * Runs the console dialogue as a loop: ARI prints the banner, then alternates run_job and the
 * continue prompt until the answer no longer starts with "y". run_job collects the names and the
 * count, loads the experiments in order and writes the SAS program only after the last one has
 * loaded. The steps hand their results on through the one static job_record, so base_path and
 * prefix_length must be set before load_experiment builds a file name from them.
 */
#include "ari/job.h"

#include "ari/console.h"
#include "ari/notes.h"
#include "ari/texts.h"
#include "textio/channels.h"
#include "textio/failure_report.h"
#include "textio/free_input.h"

namespace ari {

JobRecord job_record;

namespace {

constexpr char kFolder[] = "d:\\data\\map\\";  // 12 bytes
constexpr std::size_t kFolderLength = sizeof kFolder - 1;

void write_banner() {
  using namespace text;
  const FixedBytes banner[] = {kBannerRule, kBanner2, kBanner3,    kBanner4, kBanner5,
                               kBanner6,    kBanner7, kBannerRule, kBanner9, {"", 0}};
  for (const FixedBytes& line : banner) write_line(textio::kTypeChannel, line);
}

template <std::size_t N>
void read_text(FixedText<N>& field) {
  textio::begin_value_list(textio::kReadChannel, false);
  textio::read_value_item(textio::text_item(field.bytes, N), true);
}

// Steps 1 to 9 of a job; the continue prompt follows in ARI.
void run_job(JobRecord& job) {
  write_line(textio::kPrintChannel, text::kCommonPartPrompt);
  read_text(job.common_part);
  // The 12 folder bytes and the 8 of common_part fill base_path exactly; typing "ab" gives a
  // prefix_length of 14.
  Joiner().add(kFolder, kFolderLength).add(job.common_part).into(job.base_path);
  job.prefix_length = static_cast<std::int32_t>(job.base_path.length_before_blank());

  write_line(textio::kPrintChannel, text::kCountPrompt);
  textio::begin_value_list(textio::kReadChannel, false);
  textio::read_value_item(textio::int16_item(&job.experiment_count), true);

  Joiner()
      .add(job.base_path, static_cast<std::size_t>(job.prefix_length))
      .add("sas.sas", 7)
      .into(job.sas_file_name);

  const int count = job.experiment_count;
  if (count > kMaxExperiments) {
    // The tables hold 20 experiments: refuse a larger job before anything is asked or written.
    write_line(textio::kPrintChannel, text::kCountTooLarge);
    return;
  }
  // The index counts from 1 because load_experiment stores into row index - 1, so 20 experiments
  // fill rows 0 to 19.
  for (int index = 1; index <= count; ++index) {
    job.experiment_index = index;
    if (load_experiment(job) == LoadResult::kAbandoned) return;
  }
  write_sas_program(job);
}

}  // namespace

void ARI() {
  JobRecord& job = job_record;
  // Set before the first prompt, so that a bad answer to any of them can be explained.
  textio::set_failure_note(note_failed_value);
  write_banner();
  for (;;) {
    run_job(job);
    write_line(textio::kPrintChannel, text::kContinuePrompt);
    read_text(job.answer);
    if (job.answer.bytes[0] != 'y') return;
  }
}

}  // namespace ari
