// Module Template: the gallery's pages are filled into templates (the files
// of gallery/assets/, embedded at build time) by named slots:
//
//   <title>{{TITLE}}</title>      Fill(kHeadHtml, {{"TITLE", "3 pictures"}, ...})
//
// A slot is "{{", a name of capitals, digits and '_', and "}}"; a name may
// stand in several places. The code that fills a template states the
// template's slots where it fills it,
//
//   static_assert(Template::SlotsAre(GalleryAssets::kHeadHtml, {"TITLE", "STYLE"}));
//
// so that a slot added to, renamed in or dropped from an asset fails the
// build; and Fill refuses a template with a slot it was given no value for,
// or a value for a slot the template lacks, by stopping the program with a
// message naming them (a fault of the build, never of the input). Values
// are inserted as they are: a value that looks like a slot stays text.

#ifndef TIFF2VOR_GALLERY_TEMPLATE_H_
#define TIFF2VOR_GALLERY_TEMPLATE_H_

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace Template {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

constexpr bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The slot that starts at text[at] (at its "{{"): the name's length, or 0
// when no slot starts there.
constexpr size_t SlotNameLength(std::string_view text, size_t at) {
  if (text.substr(at, kOpen.size()) != kOpen) return 0;
  size_t n = 0;
  while (at + kOpen.size() + n < text.size() && IsNameChar(text[at + kOpen.size() + n])) ++n;
  if (n == 0 || text.substr(at + kOpen.size() + n, kClose.size()) != kClose) return 0;
  return n;
}

// Whether the slots of text are exactly names: each of them at least once,
// and none other.
constexpr bool SlotsAre(std::string_view text, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    bool found = false;
    for (size_t at = 0; at < text.size() && !found; ++at) {
      const size_t n = SlotNameLength(text, at);
      found = n != 0 && text.substr(at + kOpen.size(), n) == name;
    }
    if (!found) return false;
  }
  for (size_t at = 0; at < text.size(); ++at) {
    const size_t n = SlotNameLength(text, at);
    if (n == 0) continue;
    bool named = false;
    for (std::string_view name : names) named = named || text.substr(at + kOpen.size(), n) == name;
    if (!named) return false;
  }
  return true;
}

using Value = std::pair<std::string_view, std::string_view>;  // slot name, text

// The template with every slot replaced by its value, in one pass.
std::string Fill(std::string_view text, std::initializer_list<Value> values);

}  // namespace Template

#endif  // TIFF2VOR_GALLERY_TEMPLATE_H_
