// Console output of the job: one free-form record of one text item.
#pragma once

#include <cstddef>

#include "ari/texts.h"
#include "textio/channels.h"
#include "textio/record_output.h"

namespace ari {

inline void write_line(int channel, const char* bytes, std::size_t length) {
  textio::begin_free_record(channel);
  textio::put_text_item(bytes, length);
  textio::end_free_record();
}

inline void write_line(int channel, FixedBytes text) {
  write_line(channel, text.bytes, text.length);
}

}  // namespace ari
