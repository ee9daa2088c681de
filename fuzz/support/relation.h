// Fuzz cases for the two single-equation relations. A relation reads a few
// entries of its index record; each is a position in an X sized exactly to
// the highest of them, and the entries it does not read hold junk.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "equation.h"

namespace hcrkin::fuzz {

struct RelationShape {
  std::size_t record_size;           // the last entry of R that the relation reads
  std::int64_t defined;              // the entry whose variable 'I' writes
  std::vector<std::int64_t> inputs;  // the entries whose variables 'I' reads
  std::int64_t nz;                   // structure entries
};

using RelationCall = void (*)(const char* request, const std::int64_t* r, double* x, double* f,
                              double* jval, std::int64_t* nz, std::int64_t* irow,
                              std::int64_t* jcol);

struct RelationCase {
  RelationCall invoke;
  char request;
  std::vector<std::int64_t> r;
  std::vector<double> x;
  std::vector<bool> columns, initialised, init_reads;
  std::size_t equations = 1;
  std::size_t nz_max;
  bool has_rows = true;
  bool answers = true;
  std::int64_t structure_count;

  void call(Arrays& a) const {
    HostArray<std::int64_t> record(r);
    invoke(a.request.data(), record.data(), a.x.data(), a.f.data(), a.jval.data(), a.nz.data(),
           a.irow.data(), a.jcol.data());
  }
  void check_services(char, const Arrays&) const {
    HCRKIN_FUZZ_CHECK(host::host().events == 0);  // the relations call no host service
  }
};

inline std::vector<RelationCase> decode_relation_cases(const RelationShape& shape,
                                                       RelationCall invoke, Input& in) {
  return decode_cases<RelationCase>(in, [&](Input& from) {
    RelationCase c;
    c.invoke = invoke;
    c.request = request_byte(from);
    c.nz_max = static_cast<std::size_t>(shape.nz);
    c.structure_count = shape.nz;
    c.r.resize(shape.record_size);
    for (auto& e : c.r) e = from.integer();  // junk where the relation does not read
    std::int64_t top = 1;
    auto place = [&](std::int64_t entry) {
      auto& pos = c.r[static_cast<std::size_t>(entry - 1)];
      pos = from.in_range(1, 24);
      top = std::max(top, pos);
    };
    place(shape.defined);
    for (std::int64_t e : shape.inputs) place(e);
    const auto size = static_cast<std::size_t>(top);
    c.columns.assign(size, false);
    c.initialised.assign(size, false);
    c.init_reads.assign(size, false);
    auto at = [&](std::int64_t entry) { return static_cast<std::size_t>(c.r[entry - 1] - 1); };
    c.columns[at(shape.defined)] = true;
    c.initialised[at(shape.defined)] = true;
    for (std::int64_t e : shape.inputs) {
      c.columns[at(e)] = true;
      c.init_reads[at(e)] = true;
    }
    return c;
  });
}

}  // namespace hcrkin::fuzz
