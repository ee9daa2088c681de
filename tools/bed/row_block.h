// A row block of the bed: a group of equations with the unknowns they
// define, as an equation-oriented host keeps its units. A block has a fixed
// number of rows, either once per stage or once for the whole bed; it
// declares the unknowns it owns (their positions in X, scale groups and
// whether a step must keep them positive), its entries of the sparse
// pattern, how it fills its residuals and its Jacobian values, the names of
// its rows and unknowns, and the derivative of its residuals with respect
// to the parameters a study varies. Where its rows sit among the bed's rows
// is the registry's (bed/registry.h): a block sees only its own rows,
// numbered from 0.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bed/callbacks.h"
#include "bed/layout.h"
#include "bed/parameter.h"
#include "bed/sparse_lu.h"
#include "hostlib/bed_section.h"

namespace hcrhost::bed {

// What every block of one bed shares: the input, the layout, the library's
// callbacks and the variable vector X they all read and write. The layout
// has one entry per point (bed/scheme.h); a stage of the registry is an
// element of `points` of them (one for backward Euler).
struct BedContext {
  const BedInput& bed_input;
  const BedLayout& layout;
  Callbacks callbacks;          // a copy: a host may hand them over as a temporary
  std::vector<double> x;        // X, 1-based positions at x[p - 1]
  bool protocol_error = false;  // a callback broke the protocol (counts, rows)

  std::int64_t components() const { return bed_input.components; }
  std::size_t reactions() const { return bed_input.reactions.size(); }
  // The layout's entries: the points, each a reactor block with its rates.
  std::size_t stages() const { return layout.stages.size(); }
  int points = 1;  // per element, the scheme's
  std::size_t elements() const { return layout.stages.size() / static_cast<std::size_t>(points); }
  double& at(std::int64_t position) { return x[static_cast<std::size_t>(position - 1)]; }
  double at(std::int64_t position) const { return x[static_cast<std::size_t>(position - 1)]; }
};

// The unknowns a block owns, by position in X. `group` is the block's own
// scale group (unknowns of one group share a typical magnitude, over all
// stages); `local` is what the block's unknown_name is later asked with.
struct OwnedUnknown {
  std::int64_t position;
  int group;
  int local;
  bool positive = false;
};

// Entries of the pattern, at the block's own rows (0-based) of one stage.
// add() returns an entry id (or -1 for a position outside the bed's
// unknowns, which gets no slot); constant() is an entry whose value never
// changes, written by the assembler.
class PatternSink {
 public:
  virtual ~PatternSink() = default;
  virtual int add(int row, std::int64_t position) = 0;
  virtual int constant(int row, std::int64_t position, double value) = 0;
};

// Entry ids to pattern slots, once the pattern is built; shared() tells a
// slot that several entries fill (their values add up).
class SlotMap {
 public:
  virtual ~SlotMap() = default;
  virtual int slot(int id) const = 0;  // -1 stays -1
  virtual bool shared(int slot) const = 0;
  void resolve(int& id) const { id = slot(id); }
  template <class Range>
  void resolve_all(Range& ids) const {
    for (int& id : ids) id = slot(id);
  }
};

// The Jacobian values being written, one per slot. A slot that one entry
// owns is stored; a shared slot starts at its constant part and adds up.
struct SlotValues {
  double* values;
  const char* shared_flags;
  void put(int slot, double v) const {
    if (slot < 0) return;
    double& to = values[slot];
    to = shared_flags[slot] ? to + v : v;
  }
  void store(int slot, double v) const { values[slot] = v; }
  bool shared(int slot) const { return shared_flags[slot] != 0; }
};

class RowBlock {
 public:
  enum class Scope { stage, shared };
  virtual ~RowBlock() = default;

  virtual Scope scope() const = 0;
  virtual int rows() const = 0;  // per stage, or once

  // New positions in X for unknowns the layout does not place (a block the
  // bed's layout does not know): asked once, before unknowns().
  virtual std::int64_t extra_positions() const { return 0; }
  virtual void place(std::int64_t /*first_position*/) {}

  // The unknowns it owns at a stage (stage 0 for a shared block).
  virtual void unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const = 0;
  virtual int groups() const = 0;

  // The start point. Shared blocks first; then stage by stage, the blocks
  // in the order of start_rank (a block whose start is computed from
  // other blocks' start values ranks after them).
  virtual int start_rank() const { return 0; }
  virtual void start(std::size_t stage) = 0;

  // The pattern: asked once per stage (once for a shared block), in the
  // order the blocks were registered.
  virtual void structure(std::size_t stage, PatternSink& sink) = 0;
  virtual void resolve(const SlotMap& slots) = 0;

  // The library's callbacks of a stage ('R' or 'J'); for 'R' the block's
  // residuals go to f, its first row. The host's own rows are filled by
  // residuals() after every stage's callbacks.
  virtual void call(char /*request*/, std::size_t /*stage*/, double* /*f*/) {}
  virtual void residuals(std::size_t stage, double* f) = 0;
  // The stage's Jacobian values, after call('J', stage).
  virtual void jacobian(std::size_t stage, const SlotValues& values) = 0;

  // The X position that row k of this shared block fixes to a case value; 0 if none.
  virtual std::int64_t fixed_position(int /*k*/) const { return 0; }

  // Row k of the stage (without the stage) and the unknown the block owns
  // as `local`.
  virtual std::string row_name(int k) const = 0;
  virtual std::string unknown_name(int local) const = 0;

  // -dF/dtheta of the block's rows at a stage, written into rows[0 ..
  // rows()-1]; left alone when theta does not enter them.
  virtual void parameter_derivative(const BedParameter& /*p*/, std::size_t /*stage*/,
                                    double* /*rows*/) const {}
};

// Makes an extra block for a bed: what a solve's options carry to add rows
// the bed itself does not have.
using BlockFactory = std::function<std::unique_ptr<RowBlock>(BedContext&)>;

}  // namespace hcrhost::bed
