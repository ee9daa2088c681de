// One recorded call of the library, as the recorder captures it and a
// reader decodes it: what the host passed that the library read, what the
// library answered, and every host-service call it made on the way, with the
// host's answers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "trace/format.h"

namespace hcrkin::trace {

struct ArgumentValue {
  Argument argument;
  std::int64_t value;  // a flag's first byte; RPAR(2) as the bits of its double
};

// An entry of the index record that the call read: R(entry) = value.
struct IndexEntry {
  std::int32_t entry;
  std::int64_t value;
};

// Values at positions of X (equation callbacks) or XM (user models),
// positions ascending and 1-based.
struct Values {
  std::vector<std::int64_t> positions;
  std::vector<double> values;

  void clear() {
    positions.clear();
    values.clear();
  }
  std::size_t size() const { return positions.size(); }
};

// One host-service call as the trace holds it, with the host's answers; the
// fields in use are those of the service's schema (format.h). (A host's own
// log of its service calls holds hostkit::ServiceCall records instead: the
// addresses themselves, in a process that is still running.)
struct ServiceRecord {
  Service service = Service::eucindex;
  std::array<std::int64_t, max_service_ints> ints_in{};
  std::string text_in;
  std::array<Pointer, max_service_pointers> pointers{};
  double real_in = 0.0;
  std::array<std::int64_t, max_service_ints> ints_out{};
  std::array<double, max_service_reals> reals_out{};
  std::string text_out;
};

// The former name, which hcrhost replay still uses.
using ServiceCall = ServiceRecord;

struct Call {
  Export export_id = Export::ukinceqn;
  // The first byte of the request of an equation callback; 0 for a user
  // model (its request is the IFLAG argument).
  std::uint8_t request = 0;
  std::uint8_t flags = 0;  // RecordFlag bits
  std::uint8_t depth = 0;  // calls of the library running below this one on its thread
  std::uint64_t thread = 0;
  std::uint64_t start_ns = 0;     // since the trace was opened (monotonic clock)
  std::uint64_t duration_ns = 0;  // of the library's work, host services included

  std::vector<ArgumentValue> arguments;
  std::vector<IndexEntry> index_entries;
  Values reads;   // before the call: every position the request reads
  Values writes;  // after the call: every position the request writes

  std::uint8_t outputs = 0;  // Output bits: which of the following the record holds
  std::int64_t nz = 0;
  std::vector<double> f;  // F(1..m), or FM(1..m) of an evaluation
  std::vector<std::int64_t> irow;
  std::vector<std::int64_t> jcol;
  std::vector<double> jval;
  std::int64_t iflag = 0;  // IFLAG as the user model left it

  std::vector<ServiceRecord> services;

  bool has(Output o) const { return (outputs & o) != 0; }
  const ArgumentValue* argument(Argument a) const {
    for (const auto& v : arguments) {
      if (v.argument == a) return &v;
    }
    return nullptr;
  }

  // Empties the call, keeping the capacity of its arrays (the recorder
  // reuses one per thread).
  void clear() {
    request = flags = depth = 0;
    thread = start_ns = duration_ns = 0;
    arguments.clear();
    index_entries.clear();
    reads.clear();
    writes.clear();
    outputs = 0;
    nz = iflag = 0;
    f.clear();
    irow.clear();
    jcol.clear();
    jval.clear();
    services.clear();
  }
};

}  // namespace hcrkin::trace
