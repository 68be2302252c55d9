// The gallery's templates: slots filled in one pass, and a slot left
// without a value or a value without its slot stopping the program loudly.

#include <gtest/gtest.h>

#include <string>

#include "gallery/Template.h"

namespace {

using Template::Fill;
using Template::SlotsAre;

// What the build checks of each asset, on small texts.
static_assert(SlotsAre("<p>{{A}} and {{B_2}}, {{A}}</p>", {"A", "B_2"}));
static_assert(!SlotsAre("<p>{{A}} and {{B}}</p>", {"A"}), "a slot the code does not fill");
static_assert(!SlotsAre("<p>{{A}}</p>", {"A", "B"}), "a value the template has no slot for");
static_assert(SlotsAre("{ {A} } {{a}} {{}} {{A B}} {A}}", {}), "none of these is a slot");

TEST(Template, FillsEverySlotInOnePass) {
  EXPECT_EQ(Fill("{{A}}", {{"A", "one"}}), "one");
  // A value is inserted as it is, never filled again.
  EXPECT_EQ(Fill("<b>{{A}}</b>{{B}}{{A}}", {{"A", "one"}, {"B", "{{A}}"}}), "<b>one</b>{{A}}one");
  // Only whole slots are slots.
  EXPECT_EQ(Fill("{{A}}{ {B}}{{B}{{a}}", {{"A", "one"}}), "one{ {B}}{{B}{{a}}");
}

TEST(TemplateDeathTest, StopsOnASlotOrAValueLeftOver) {
  EXPECT_DEATH(Fill("<p>{{TITLE}} {{STYLE}}</p>", {{"TITLE", "t"}}),
               "gallery template: no value for the slot \\{\\{STYLE\\}\\}");
  EXPECT_DEATH(Fill("<p>{{TITLE}}</p>", {{"TITLE", "t"}, {"FIRST_LEVEL", "3"}}),
               "gallery template: no slot \\{\\{FIRST_LEVEL\\}\\} to fill");
}

}  // namespace
