// No export allocates: every request of every export, called through its
// exported entry point, makes no heap allocation (malloc and relatives,
// operator new), counted by a replacement allocator around the call.
//
// Each case calls once before it counts, so that the dynamic loader's first
// binding of a symbol (the library's or libm's) is not charged to the call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cases.h"
#include "counting_allocator.h"
#include "quiet_host.h"

namespace {

using bench::ModelCase;
using bench::RateCase;
using bench::ReactorCase;
using bench::RelationCase;

struct Case {
  std::string name;
  // Builds the host arrays (may allocate) and returns the call to count.
  std::function<std::function<void()>()> prepare;
};

// Every request byte a callback answers, and one it does not.
constexpr char callback_requests[] = {'R', 'I', 'S', 'J', 'r'};

std::string request_name(char request) {
  return request == 'r' ? std::string("unrecognised") : std::string(1, request);
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (std::int64_t n : {97, 98, 1097}) {
    for (char request : callback_requests) {
      cases.push_back({"UKINGEQN_" + request_name(request) + "_N" + std::to_string(n), [=] {
                         auto at = std::make_shared<ReactorCase>(n);
                         return std::function<void()>([at, request] { at->call(request); });
                       }});
    }
  }
  struct RateForm {
    const char* name;
    bool lrev;
    bool lrevr;
  };
  for (std::int64_t reaction = 0; reaction <= 14; ++reaction) {
    for (const RateForm& form :
         {RateForm{"forward", false, false}, RateForm{"reversible", true, true},
          RateForm{"reversible_structure", true, false}}) {
      for (char request : callback_requests) {
        cases.push_back({"UKINRATE_" + request_name(request) + "_L" + std::to_string(reaction) +
                             "_" + form.name,
                         [=] {
                           auto at = std::make_shared<RateCase>(reaction, form.lrev);
                           at->lrevr = form.lrevr ? 1 : 0;
                           return std::function<void()>([at, request] { at->call(request); });
                         }});
      }
    }
  }
  for (char request : callback_requests) {
    cases.push_back({"UKINCEQN_" + request_name(request), [=] {
                       auto at = std::make_shared<RelationCase>();
                       return std::function<void()>([at, request] { at->equality(request); });
                     }});
    cases.push_back({"UKINREQN_" + request_name(request), [=] {
                       auto at = std::make_shared<RelationCase>();
                       return std::function<void()>([at, request] { at->product(request); });
                     }});
  }
  struct ModelRequest {
    const char* name;
    std::int64_t iflag;
    std::int64_t spar;
  };
  for (const ModelRequest& r :
       {ModelRequest{"initialise", 1, 0}, ModelRequest{"evaluate_model_form", 2, 0},
        ModelRequest{"evaluate_structural_form", 2, 1}, ModelRequest{"name", 5, 0},
        ModelRequest{"other_flag", 3, 0}}) {
    for (const char* model : {"DEACTC", "HCRLTEND"}) {
      const bool deactc = std::string(model) == "DEACTC";
      cases.push_back({std::string(model) + "_" + r.name, [=] {
                         quiet_host::settings().spar = r.spar;
                         auto at = std::make_shared<ModelCase>();
                         return std::function<void()>([at, r, deactc] {
                           deactc ? at->deactc(r.iflag) : at->hcrltend(r.iflag);
                         });
                       }});
    }
  }
  // The eleventh and later initialise requests are refused.
  for (const char* model : {"DEACTC", "HCRLTEND"}) {
    const bool deactc = std::string(model) == "DEACTC";
    cases.push_back({std::string(model) + "_initialise_refused", [=] {
                       auto at = std::make_shared<ModelCase>();
                       for (int i = 0; i < 10; ++i) deactc ? at->deactc(1) : at->hcrltend(1);
                       return std::function<void()>([at, deactc] {
                         deactc ? at->deactc(1) : at->hcrltend(1);
                         EXPECT_EQ(at->iflag, -1);
                       });
                     }});
  }
  return cases;
}

// Case names in test output, not the bytes of the object.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NoAllocation : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { quiet_host::reset(); }
  void TearDown() override { quiet_host::reset(); }
};

TEST_P(NoAllocation, InAnyRequest) {
  const std::function<void()> call = GetParam().prepare();
  call();
  std::int64_t allocations = 0;
  {
    alloc_count::Window window;
    call();
    allocations = window.allocations();
  }
  EXPECT_EQ(allocations, 0) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(EveryExport, NoAllocation, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return param.param.name;
                         });

// The counter itself sees allocations, so that a zero above means something.
void* volatile sink = nullptr;

TEST(CountingAllocator, SeesOperatorNew) {
  std::int64_t allocations = 0;
  {
    alloc_count::Window window;
    sink = new int(7);
    allocations = window.allocations();
  }
  delete static_cast<int*>(sink);
  EXPECT_EQ(allocations, 1);
}

TEST(CountingAllocator, SeesMalloc) {
  if (!alloc_count::malloc_counted()) {
    GTEST_SKIP() << "AddressSanitizer owns malloc in this build; only operator new is counted";
  }
  void* (*volatile allocate)(std::size_t) = std::malloc;
  std::int64_t allocations = 0;
  {
    alloc_count::Window window;
    sink = allocate(24);
    allocations = window.allocations();
  }
  std::free(sink);
  EXPECT_EQ(allocations, 1);
}

}  // namespace
