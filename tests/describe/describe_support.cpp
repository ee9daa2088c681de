/*
 * Builds the host side of an equation callback and makes the call through the library's export. A
 * layout starts with reproducible values in X and an index record whose described entries point at
 * separate blocks, while the rest point at decoys. The call then places each array by the argument
 * name and position given in the description, so a wrong description reaches the callback as a
 * wrong pointer. Described variables are turned into positions in X through the same index record,
 * so the layout must exist first.
 */
#include "describe_support.h"

#include <map>
#include <random>
#include <regex>
#include <stdexcept>

namespace hcrkin::test {
namespace {

// Where each callback's described entries of R point; the block and the rate
// equation share their record, as a host that hands the rate equation the
// block's record does.
const std::map<std::string, std::map<int, std::int64_t>> record_layouts = {
    {"QW_HCR_UKINCEQN", {{3, 100}, {9, 150}}},
    {"QW_HCR_UKINREQN", {{3, 100}, {11, 150}, {12, 160}}},
    {"QW_HCR_UKINGEQN", {{2, 3}, {3, 200}, {7, 50}, {8, 400}}},
    {"QW_HCR_UKINRATE", {{3, 200}, {5, 20}, {6, 21}, {7, 50}, {8, 400}}},
};

constexpr std::int64_t x_size = 500;
// With 20 entries the decoys fall on 461 to 480, above the start of the highest block at 400 and
// below the end of X.
constexpr std::int64_t first_decoy = 460;  // R(k) of an unread entry k points at 460 + k

}  // namespace

CallbackArrays layout_for(const std::string& name, std::int64_t /*n*/) {
  CallbackArrays a;
  // The fixed seed gives each layout for a callback the same values, so results from separately
  // built layouts can be compared bit for bit.
  std::mt19937 rng(20261222);
  std::uniform_real_distribution<double> value(0.5, 2.5);
  a.x.resize(static_cast<std::size_t>(x_size));
  for (double& v : a.x) v = value(rng);
  const auto& entries = record_layouts.at(name);
  for (int k = 1; k <= static_cast<int>(a.r.size()); ++k) {
    const auto e = entries.find(k);
    a.rec(k) = e != entries.end() ? e->second : first_decoy + k;
  }
  return a;
}

std::int64_t position_of(const describe::Variable& v, CallbackArrays& a, std::int64_t y) {
  if (v.location.array != "X") return 0;
  // "X(R(e))", "X(R(e) + o)", "X(R(e) + o + y)" or "X(R(e) + o + 2y)".
  static const std::regex form(R"(X\(R\((\d+)\)(?: \+ (\d+))?(?: \+ (\d*)y)?\))");
  std::smatch m;
  if (!std::regex_match(v.location.expression, m, form)) return 0;
  const std::int64_t offset = m[2].matched ? std::stoll(m[2]) : 0;
  std::int64_t step = 0;
  // A bare y has an empty digit group and counts as one step. For "X(R(8) + 5 + 2y)" with R(8) =
  // 400 and y = 3 the result is 400 + 5 + 6 = 411.
  if (m[3].matched) step = m[3].length() == 0 ? 1 : std::stoll(m[3]);
  return a.rec(std::stoi(m[1])) + offset + step * y;
}

void call_callback(const std::string& name, char request, CallbackArrays& a, std::int64_t n,
                   RateArguments* rate) {
  // The fallback lives at function scope because the pointer table below keeps addresses inside it
  // until the call is made.
  RateArguments fallback;
  if (rate == nullptr) rate = &fallback;
  int host_data = 0;
  const describe::Export& e = described().at(name);
  std::vector<void*> args(e.arguments.size(), nullptr);
  const std::map<std::string, void*> pointers = {
      {"request", &request},   {"N", &n},
      {"R", a.r.data()},       {"X", a.x.data()},
      {"F", a.f.data()},       {"JVAL", a.jval.data()},
      {"NZ", &a.nz},           {"IROW", a.irow.data()},
      {"JCOL", a.jcol.data()}, {"host12", &host_data},
      {"host13", &host_data},  {"host14", &host_data},
      {"IRXN", &rate->irxn},   {"LREV", &rate->lrev},
      {"LREVR", &rate->lrevr}, {"ICOMP", rate->icomp},
      {"RPAR", rate->rpar},    {"IPROD", rate->iprod},
  };
  // Slots are filled from the described positions, which count from 1. Unused ones keep their null
  // pointer, and a described name absent from the table throws from at().
  for (const describe::Argument& arg : e.arguments) {
    if (arg.type == "unused") continue;
    args[static_cast<std::size_t>(arg.position - 1)] = pointers.at(arg.name);
  }
  // These casts take 0-based slots, so i64(4) is the fifth argument of the export.
  auto c = [&](std::size_t i) { return static_cast<const char*>(args[i]); };
  auto i64 = [&](std::size_t i) { return static_cast<std::int64_t*>(args[i]); };
  auto dbl = [&](std::size_t i) { return static_cast<double*>(args[i]); };
  if (name == "QW_HCR_UKINCEQN") {
    QW_HCR_UKINCEQN(c(0), args[1], args[2], args[3], i64(4), dbl(5), args[6], dbl(7), dbl(8),
                    i64(9), i64(10), i64(11));
  } else if (name == "QW_HCR_UKINREQN") {
    QW_HCR_UKINREQN(c(0), args[1], args[2], args[3], args[4], i64(5), dbl(6), args[7], dbl(8),
                    dbl(9), i64(10), i64(11), i64(12));
  } else if (name == "QW_HCR_UKINGEQN") {
    QW_HCR_UKINGEQN(c(0), args[1], i64(2), i64(3), dbl(4), args[5], dbl(6), dbl(7), i64(8), i64(9),
                    i64(10), args[11], args[12], args[13]);
  } else if (name == "QW_HCR_UKINRATE") {
    QW_HCR_UKINRATE(c(0), args[1], args[2], args[3], i64(4), args[5], args[6], args[7], i64(8),
                    dbl(9), args[10], i64(11), args[12], i64(13), dbl(14), dbl(15), dbl(16),
                    i64(17), i64(18));
  } else {
    throw std::invalid_argument("not an equation callback: " + name);
  }
}

}  // namespace hcrkin::test
