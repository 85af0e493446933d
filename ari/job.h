// The job: the main routine ARI with the job record, the experiment loader and the SAS program
// writer.
#pragma once

#include <cstdint>

#include "ari/fixed_text.h"

namespace ari {

inline constexpr int kMaxExperiments = 20;
inline constexpr int kLeads = 64;

// All state of the job, for the whole run. It lives in static storage, so every field starts
// zero-filled (text fields hold zero bytes, not blanks), and it is never cleared between jobs.
struct JobRecord {
  FixedText<8> common_part;
  FixedText<20> base_path;
  std::int32_t prefix_length;
  std::int16_t experiment_count;
  FixedText<25> sas_file_name;
  std::int32_t experiment_index;
  FixedText<3> variable_part;
  std::int32_t variable_length;
  FixedText<25> ari_file_name;
  std::int32_t header_values[4];
  float first_series[kLeads];
  float second_series[kLeads];
  float ari_value[kLeads];
  std::int32_t cycle_length;
  float rest_value[kLeads];
  float ari_table[kMaxExperiments][kLeads];  // [experiment - 1][lead - 1]
  float rest_table[kMaxExperiments][kLeads];
  std::int32_t lead;
  std::int16_t block_count;
  FixedText<1> answer;
};

extern JobRecord job_record;

// The main routine: the banner, then jobs until the user declines to go on.
void ARI();

enum class LoadResult { kLoaded, kAbandoned };

// Asks for one experiment's name and CL, reads its ARI file and stores row experiment_index of
// both tables.
LoadResult load_experiment(JobRecord& job);

// Writes the job's SAS program file and the completion message.
void write_sas_program(JobRecord& job);

// The difference a - b of two single-precision values, formed exactly and truncated toward zero.
// Returns false when the result is not a number or lies outside the 32-bit signed range.
bool truncated_difference(float a, float b, std::int32_t* out);

// cycle_length - ari_value, with the integer taken exactly, rounded once to single precision.
float rest_of(std::int32_t cycle_length, float ari_value);

}  // namespace ari
