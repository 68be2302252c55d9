/*
 * Fills a template in one pass from left to right, copying plain text and putting a value in place
 * of each slot. Every value must match a slot and every slot a value, else the program stops.
 */
#include "gallery/Template.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace Template {

namespace {

[[noreturn]] void Refuse(const std::string& what) {
  std::fprintf(stderr, "gallery template: %s\n", what.c_str());
  std::abort();
}

}  // namespace

std::string Fill(std::string_view text, std::initializer_list<Value> values) {
  std::vector<bool> used(values.size(), false);
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t n = SlotNameLength(text, at);
    if (n == 0) {
      out += text[at++];
      continue;
    }
    const std::string_view name = text.substr(at + kOpen.size(), n);
    size_t i = 0;
    for (const Value& v : values) {
      if (v.first == name) break;
      ++i;
    }
    if (i == values.size()) Refuse("no value for the slot {{" + std::string(name) + "}}");
    // The search goes on behind the slot in text, not in out, so "{{" within a value is never
    // expanded.
    out += std::data(values)[i].second;
    used[i] = true;
    at += kOpen.size() + n + kClose.size();
  }
  size_t i = 0;
  for (const Value& v : values) {
    if (!used[i++]) Refuse("no slot {{" + std::string(v.first) + "}} to fill");
  }
  return out;
}

}  // namespace Template
