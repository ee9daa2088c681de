// The tables of DEACTC, the catalyst deactivation model (models/deactc.cpp):
// its constants, the layout of its inputs and residuals over the six
// integration steps, and the rows of its structural form. The model
// evaluates from these tables; the description of the library for
// integrators (hcrhost describe) reads the same ones.
#pragma once

#include <cstdint>

namespace hcrkin::models::deactivation {

// Pa to kilogram-force per square centimetre: the double of the
// single-precision value nearest to 1.019716e-5 (not 1/98066.5).
inline constexpr double k = 1.0197160008829087e-05;
inline constexpr double c = 0.5032712632108707;  // 1/1.987, 1 / gas constant in cal/(mol K)
inline constexpr double run_exponent = 1.7;
inline constexpr double slope_exponent = 0.7;
inline constexpr double mass_factor = 2.20462;  // pounds per kilogram
inline constexpr double rate_factor = 587.45537990821;

inline constexpr int input_count = 45;     // XM(1..45)
inline constexpr int residual_count = 32;  // FM(1..32)
inline constexpr int steps = 6;
inline constexpr int step_inputs = 4;          // inputs, and residuals, per integration step
inline constexpr int first_step_input = 20;    // XM index of the first step's start temperature
inline constexpr int first_step_residual = 8;  // FM index of the first step's slope residual

// The shift j = 4 (n - 1) of integration step n: of its inputs from those of
// the first step, and of its residuals.
constexpr int shift(int n) { return step_inputs * (n - 1); }

// Where integration step n finds its inputs and writes its residuals, at
// j = 4 (n - 1): the XM index of each input by its role, and the first of
// its four residuals, FM(first_residual) to FM(first_residual + 3). The
// "next" inputs of the sixth step are the run's end state XM(44), XM(45).
struct StepLayout {
  int j;
  int ts;       // start temperature
  int tn;       // run variable at the step's start
  int sn;       // slope
  int te;       // end temperature
  int next_ts;  // next step's start temperature
  int next_tn;  // next step's run variable
  int first_residual;
};

constexpr StepLayout step_layout(int n) {
  const int j = shift(n);
  const int x = first_step_input + j;
  return {j, x, x + 1, x + 2, x + 3, x + 4, x + 5, first_step_residual + j};
}

// The steps' inputs run up to the last input, their residuals stop before
// the last residual, FM(32).
static_assert(step_layout(steps).next_tn == input_count);
static_assert(step_layout(steps).first_residual + step_inputs == residual_count);

// The structural form: each residual is a constant plus the inputs its model
// form depends on, each added as often as its multiplier says, so every
// partial derivative is a positive whole number exactly where the model form
// depends on the input. Rows marked per step stand for the six steps: their
// residual and the inputs marked "shifts" move by j = 4 (n - 1).
struct Input {
  std::int8_t index;  // XM index (of the first step, when it shifts)
  std::int8_t times;  // multiplier; 0 marks an unused entry
  bool shifts;
};

struct Row {
  int residual;  // FM index (of the first step, when per step)
  double constant;
  bool per_step;
  Input inputs[10];
};

constexpr Input in(int index, int times = 1) {
  return {static_cast<std::int8_t>(index), static_cast<std::int8_t>(times), false};
}
constexpr Input step_in(int index, int times = 1) {
  return {static_cast<std::int8_t>(index), static_cast<std::int8_t>(times), true};
}

// clang-format off
inline constexpr Row structural_rows[] = {
    { 1, 1.7 + k,            false, {in(4), in(7), in(9), in(10), in(11), in(16)}},
    { 2, 1.7 + k,            false, {in(2), in(3), in(7), in(9), in(10), in(11), in(15)}},
    { 3, 2.5032712632108707, false, {in(2, 2), in(3), in(4), in(5), in(12), in(14), in(17)}},
    { 4, 0.0,                false, {in(6), in(44)}},
    { 5, 86409.57600925719,  false, {in(8), in(13), in(18), in(19), in(21)}},
    { 6, 0.0,                false, {in(2), in(20)}},
    { 7, 0.0,                false, {in(7), in(21)}},
    { 8, 8.7 + 3.0 * k,      true,  {in(9, 3), in(10, 3), in(11, 3), in(12, 2), in(14, 3), in(16, 2),
                                     step_in(20, 4), step_in(21, 3), step_in(22), step_in(23, 4)}},
    { 9, 6.0,                true,  {in(18), in(21), step_in(20), step_in(22), step_in(23)}},
    {10, 6.0,                true,  {in(18), in(21), step_in(21), step_in(25)}},
    {11, 0.0,                true,  {step_in(23), step_in(24)}},
    {32, mass_factor,        false, {in(1), in(8), in(13), in(21)}},
};
// clang-format on

// How many residuals a row stands for: one per step, or one.
constexpr int instances(const Row& row) { return row.per_step ? steps : 1; }

// The residual of a row, and the XM index of one of its inputs, at the
// shift j of a step.
constexpr int residual_at(const Row& row, int j) { return row.residual + j; }
constexpr int index_at(const Input& input, int j) { return input.index + (input.shifts ? j : 0); }

// Every residual FM(1..32) has exactly one row.
constexpr bool rows_cover_each_residual_once() {
  int count[residual_count + 1] = {};
  for (const Row& row : structural_rows) {
    for (int n = 1; n <= instances(row); ++n) {
      const int residual = residual_at(row, shift(n));
      if (residual < 1 || residual > residual_count) return false;
      ++count[residual];
    }
  }
  for (int i = 1; i <= residual_count; ++i) {
    if (count[i] != 1) return false;
  }
  return true;
}
static_assert(rows_cover_each_residual_once());

// Every input a row counts lies in XM(1..45), and every input enters some
// residual.
constexpr bool rows_read_each_input() {
  int count[input_count + 1] = {};
  for (const Row& row : structural_rows) {
    for (int n = 1; n <= instances(row); ++n) {
      for (const Input& input : row.inputs) {
        if (input.times == 0) continue;
        const int index = index_at(input, shift(n));
        if (index < 1 || index > input_count || input.times < 0) return false;
        ++count[index];
      }
    }
  }
  for (int i = 1; i <= input_count; ++i) {
    if (count[i] == 0) return false;
  }
  return true;
}
static_assert(rows_read_each_input());

// The per-step rows are the four residuals of the step layout.
constexpr bool step_rows_follow_the_layout() {
  int per_step = 0;
  for (const Row& row : structural_rows) {
    if (!row.per_step) continue;
    if (row.residual != first_step_residual + per_step) return false;
    ++per_step;
  }
  return per_step == step_inputs;
}
static_assert(step_rows_follow_the_layout());

}  // namespace hcrkin::models::deactivation
