#include "metadata_support.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace hcrkin::describe::metadata {

std::string str(std::int64_t v) { return std::to_string(v); }

std::string count_word(std::size_t count) {
  static constexpr std::array<const char*, 21> words = {
      "none",     "one",     "two",     "three",     "four",     "five",     "six",
      "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",   "thirteen",
      "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
  return count < words.size() ? words[count] : std::to_string(count);
}

Location x_at(int entry, std::int64_t offset) {
  const std::string base = "R(" + str(entry) + ")";
  return {"X", entry, offset, {}, "X(" + base + (offset == 0 ? "" : " + " + str(offset)) + ")"};
}

Location x_expr(int entry, std::string expression) {
  return {"X", entry, {}, {}, std::move(expression)};
}

Location xm_at(int index) { return {"XM", 0, {}, index, "XM(" + str(index) + ")"}; }

std::string xm(int index) { return "XM(" + str(index) + ")"; }

Argument unused(int position) {
  return {position, "unused" + str(position), "unused", "", "not read", no_request, no_request};
}

std::vector<Argument> model_arguments(int inputs, int residuals) {
  return {
      unused(1),
      unused(2),
      {3,
       "XM",
       "double[]",
       str(inputs),
       "inputs, read on an evaluate request, never written",
       {"2"},
       no_request},
      {4,
       "FM",
       "double[]",
       str(residuals),
       "residuals FM(1.." + str(residuals) + "), written on an evaluate request only",
       no_request,
       {"2"}},
      {5,
       "IFLAG",
       "int64",
       "1",
       "request flag: 1 initialise, 2 evaluate, 5 name request; -1 written back when an "
       "initialise request is refused; read again after each registration call",
       {"1", "2", "5", "other"},
       {"1"}},
  };
}

std::vector<Request> model_requests(const std::string& inputs, const std::string& residuals) {
  return {
      {"1",
       "initialise",
       {"IFLAG"},
       {"IFLAG = -1 when refused (after the tenth)"},
       {"KSV_CHAR MDIR", "KSV_MODLINIT (initial)", "KSV_MODLINIT (per call)"}},
      {"2",
       "evaluate",
       {"IFLAG", inputs},
       {residuals},
       {"KSV_MODLINIT (per call)", "KSV_INT SPAR"}},
      {"5", "name", {"IFLAG"}, {}, {"KSV_MODLINIT (per call)", "KSV_CHAR MDL"}},
      {"other", "none", {"IFLAG"}, {}, {"KSV_MODLINIT (per call)"}},
  };
}

}  // namespace hcrkin::describe::metadata
