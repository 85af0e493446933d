// The page and the table ari-fit makes from blocks and their fits, checked alike by every fuzz
// target that reaches them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "fit/fitter.h"
#include "fit/input/sas_reader.h"
#include "fit/report/report.h"
#include "fit/report/svg_page.h"
#include "tests/support/xml_check.h"

namespace fuzz_support {

inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `word` standing alone ("inf", not "infinity"): how a non-finite number would be written.
inline bool has_word(const std::string& text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    bool before = at > 0 && is_letter(text[at - 1]);
    bool after = at + word.size() < text.size() && is_letter(text[at + word.size()]);
    if (!before && !after) return true;
  }
  return false;
}

// What is wrong with a page, or "" when nothing is: it is well-formed and writes no non-finite
// number.
inline std::string svg_fault(const std::string& page) {
  std::string why;
  if (!testing_support::well_formed_xml(page, why)) return "page not well-formed: " + why;
  for (std::string_view word : {"nan", "inf"}) {
    if (has_word(page, word)) return "page writes " + std::string(word);
  }
  return "";
}

// What is wrong with the page and the table of `blocks` and their `fits`, or "" when nothing
// is: the page is made and has no fault (svg_fault); the table is made.
inline std::string page_fault(std::span<const fit::Block> blocks,
                              std::span<const fit::FitResult> fits) {
  auto page = fit::render_svg(blocks, fits, "fuzz.sas");
  if (!page) return "no page";
  if (std::string fault = svg_fault(*page); !fault.empty()) return fault;
  if (!fit::format_table(blocks, fits, "partial")) return "no table";
  return "";
}

}  // namespace fuzz_support
