// A small well-formedness check of XML for the tests of the SVG output.
#pragma once

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

// A small well-formedness check of XML: one root element, balanced and properly nested tags,
// attributes named once each with quoted values, and only the predefined or numeric entities.

inline bool check_entities(const std::string& s, std::size_t from, std::size_t to,
                           std::string& why) {
  // Looks at the half-open range [from, to) only. After an accepted entity k still stands on its
  // '&', and the loop walks on through the name, which holds no '<' or '&' and so raises no second
  // alarm.
  for (std::size_t k = from; k < to; ++k) {
    if (s[k] == '<') {
      why = "'<' in text or attribute value at " + std::to_string(k);
      return false;
    }
    if (s[k] != '&') continue;
    std::size_t semi = s.find(';', k);
    // The search for ';' runs through the whole document, so the one it finds may belong to later
    // markup. In "<a>x&y</a>;" the range ends at the second '<' and the ';' lies behind it, which
    // makes the entity unterminated.
    if (semi == std::string::npos || semi > to) {
      why = "unterminated entity at " + std::to_string(k);
      return false;
    }
    std::string name = s.substr(k + 1, semi - k - 1);
    static const std::set<std::string> kNamed = {"amp", "lt", "gt", "quot", "apos"};
    // "&#65;" gives the name "#65" and passes; "&#;" gives "#", whose size of 1 leaves no digits
    // and is refused.
    bool numeric = name.size() > 1 && name[0] == '#' &&
                   name.find_first_not_of("0123456789", 1) == std::string::npos;
    if (kNamed.count(name) == 0 && !numeric) {
      why = "unknown entity &" + name + "; at " + std::to_string(k);
      return false;
    }
  }
  return true;
}

// Every character is UTF-8 (shortest form, no surrogate) and one that XML 1.0 allows: tab, line
// feed, carriage return, U+0020 and above except U+FFFE and U+FFFF.
inline bool xml_characters(const std::string& s, std::string& why) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char lead = static_cast<unsigned char>(s[i]);
    // The lead byte alone fixes the length of the sequence. A continuation byte (0x80 to 0xBF) in
    // lead position and bytes from 0xF5 up get length 0, which the test of ok below turns into a
    // refusal.
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF5 ? 0
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 0;
    // The shift leaves the payload bits of the lead byte: 0x7F >> 2 is 0x1F for two bytes, 0x0F
    // for three, 0x07 for four.
    unsigned long code = length == 1 ? lead : lead & (0x7F >> length);
    // Must come before the loop below: a sequence cut off by the end of the string would otherwise
    // be read past its last byte.
    bool ok = length > 0 && i + length <= s.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(s[i + k]);
      ok = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by length, the smallest code that needs that many bytes. The pair C0 80 decodes to
    // 0, below 0x80, and is refused as longer than necessary.
    static const unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && code >= kSmallest[length] && code <= 0x10FFFF &&
         !(code >= 0xD800 && code <= 0xDFFF) && code != 0xFFFE && code != 0xFFFF &&
         (code >= 0x20 || code == 0x9 || code == 0xA || code == 0xD);
    if (!ok) {
      why = "not a UTF-8 XML character at byte " + std::to_string(i);
      return false;
    }
    i += length;
  }
  return true;
}

// Walks the document once from left to right, with i at the start of what is still unread. `open`
// is the stack of elements waiting for their end tags, innermost last, and `roots` counts the
// elements met while that stack is empty. The first violation sets `why` and returns false; on
// success `why` is left as the caller passed it.
inline bool well_formed_xml(const std::string& s, std::string& why) {
  if (!xml_characters(s, why)) return false;
  std::vector<std::string> open;
  int roots = 0;
  std::size_t i = 0;
  auto is_name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' ||
           c == '.';
  };
  auto skip_space = [&](std::size_t& j) {
    std::size_t from = j;
    while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    return j > from;
  };
  auto read_name = [&](std::size_t& j) {
    std::size_t from = j;
    while (j < s.size() && is_name_char(s[j])) ++j;
    return s.substr(from, j - from);
  };
  // Recognized only at the very first byte, and skipped without looking at its contents. Further
  // on, "<?" fails as a bad tag name.
  if (s.compare(0, 5, "<?xml") == 0) {
    std::size_t end = s.find("?>");
    if (end == std::string::npos) {
      why = "unterminated XML declaration";
      return false;
    }
    i = end + 2;
  }
  // Each pass checks the text up to the next '<' and then consumes one comment, end tag or start
  // tag.
  while (i < s.size()) {
    std::size_t lt = s.find('<', i);
    std::size_t text_end = lt == std::string::npos ? s.size() : lt;
    if (!check_entities(s, i, text_end, why)) return false;
    // Before the root element and after it only white space may stand, so even a valid entity such
    // as &amp; is refused there.
    if (open.empty()) {
      for (std::size_t k = i; k < text_end; ++k) {
        if (!std::isspace(static_cast<unsigned char>(s[k]))) {
          why = "text outside the root element at " + std::to_string(k);
          return false;
        }
      }
    }
    if (lt == std::string::npos) break;
    i = lt;
    if (s.compare(i, 4, "<!--") == 0) {
      // Starting after the four opening characters keeps "<!-->" from closing itself with its own
      // dashes.
      std::size_t end = s.find("-->", i + 4);
      if (end == std::string::npos) {
        why = "unterminated comment";
        return false;
      }
      i = end + 3;
      continue;
    }
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '/') {
      ++j;
      std::string name = read_name(j);
      skip_space(j);
      // The order of the conditions matters: open.back() may only be called once open.empty() has
      // been ruled out. Space is accepted after the name, as in "</g >", but not before it, where
      // read_name returns an empty name.
      if (j >= s.size() || s[j] != '>' || open.empty() || open.back() != name) {
        why = "end tag </" + name + "> does not close <" + (open.empty() ? "" : open.back()) +
              "> at " + std::to_string(i);
        return false;
      }
      open.pop_back();
      i = j + 1;
      continue;
    }
    std::string name = read_name(j);
    // Markup such as "<!DOCTYPE" ends here as well, because '!' is no name character and the name
    // comes back empty.
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) {
      why = "bad tag name at " + std::to_string(i);
      return false;
    }
    // The short circuit counts an element only when nothing is open, so nested elements leave
    // roots alone. In "<a/><b/>" the second tag raises it to 2.
    if (open.empty() && ++roots > 1) {
      why = "second root element <" + name + "> at " + std::to_string(i);
      return false;
    }
    std::set<std::string> attributes;
    for (;;) {
      // Space is required before an attribute but not before the end of the tag: <a x="1"/> passes
      // and <a x="1"y="2"/> does not. The result is therefore kept and tested only once an
      // attribute has been read.
      bool spaced = skip_space(j);
      if (j >= s.size()) {
        why = "unterminated tag <" + name + ">";
        return false;
      }
      if (s.compare(j, 2, "/>") == 0) {
        // A self-closing element is not pushed, since no end tag will come to pop it.
        j += 2;
        break;
      }
      if (s[j] == '>') {
        open.push_back(name);
        ++j;
        break;
      }
      std::string attribute = read_name(j);
      if (!spaced || attribute.empty()) {
        why = "malformed attribute in <" + name + "> at " + std::to_string(j);
        return false;
      }
      if (!attributes.insert(attribute).second) {
        why = "attribute " + attribute + " twice in <" + name + ">";
        return false;
      }
      if (j >= s.size() || s[j] != '=') {
        why = "attribute " + attribute + " without a value at " + std::to_string(j);
        return false;
      }
      ++j;
      char quote = j < s.size() ? s[j] : '\0';
      if (quote != '"' && quote != '\'') {
        why = "unquoted value of " + attribute + " at " + std::to_string(j);
        return false;
      }
      // Only the same kind of quote closes the value, so the other kind and '>' may stand inside
      // it.
      std::size_t close = s.find(quote, j + 1);
      if (close == std::string::npos) {
        why = "unterminated value of " + attribute;
        return false;
      }
      // Besides entities this catches a forgotten closing quote: the value then runs on to a quote
      // in a later tag and takes in that tag's '<'.
      if (!check_entities(s, j + 1, close, why)) return false;
      j = close + 1;
    }
    i = j;
  }
  if (!open.empty()) {
    why = "<" + open.back() + "> never closed";
    return false;
  }
  // Only 0 can arrive here, for an empty document or one of comments and space; a second root has
  // already returned above.
  if (roots != 1) {
    why = "no root element";
    return false;
  }
  return true;
}

}  // namespace testing_support
