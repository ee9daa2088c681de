// The four equation callbacks keep nothing between calls: threads that call
// them at the same time, each on its own arrays, get exactly the answers of
// serial calls, bit for bit, while one more thread calls the user models. Under ThreadSanitizer
// (build-tsan) any shared storage that a call writes is also reported as a race.
#include <hcrkin/hcrkin.h>

#include <barrier>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace hcrkin::test {
namespace {

// Everything one call may read or write, owned by one thread.
struct Arrays {
  std::vector<std::int64_t> r;
  std::vector<double> x;
  std::vector<double> f = sentinel_doubles(25);
  std::vector<double> jval = sentinel_doubles(1000);
  std::vector<std::int64_t> irow = sentinel_ints(1000);
  std::vector<std::int64_t> jcol = sentinel_ints(1000);
  std::int64_t nz = sentinel_int;

  bool operator==(const Arrays& o) const {
    return r == o.r && same_bits(x, o.x) && same_bits(f, o.f) && same_bits(jval, o.jval) &&
           irow == o.irow && jcol == o.jcol && nz == o.nz;
  }
};

struct Case {
  std::string name;
  Arrays input;
  std::function<void(Arrays&)> call;
};

// Ordinary positive values, different at every position.
std::vector<double> variables(std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = 0.25 + static_cast<double>((i * 37) % 101) / 40.0;
  return x;
}

std::vector<Case> relation_cases() {
  std::vector<Case> cases;
  for (char q : std::string("RISJ")) {
    Arrays a;
    a.r = sentinel_ints(12);
    a.r[2] = 3;   // R(3)
    a.r[8] = 5;   // R(9), the equality's defined variable
    a.r[10] = 6;  // R(11), the product's defined variable
    a.r[11] = 2;  // R(12)
    a.x = variables(8);
    cases.push_back({std::string("equality ") + q, a, [q](Arrays& v) {
                       QW_HCR_UKINCEQN(&q, nullptr, nullptr, nullptr, v.r.data(), v.x.data(),
                                       nullptr, v.f.data(), v.jval.data(), &v.nz, v.irow.data(),
                                       v.jcol.data());
                     }});
    cases.push_back({std::string("product ") + q, a, [q](Arrays& v) {
                       QW_HCR_UKINREQN(&q, nullptr, nullptr, nullptr, nullptr, v.r.data(),
                                       v.x.data(), nullptr, v.f.data(), v.jval.data(), &v.nz,
                                       v.irow.data(), v.jcol.data());
                     }});
  }
  return cases;
}

// The reactor block with 0, 1 and 23 extra components: PR, then the flows,
// the 25 block variables and the parameters, one after the other.
std::vector<Case> reactor_cases() {
  std::vector<Case> cases;
  for (std::int64_t n : {97, 98, 120}) {
    for (char q : std::string("RISJ")) {
      const std::int64_t extras = n - 97;
      Arrays a;
      a.r = sentinel_ints(8);
      a.r[1] = 2;           // R(2): PR
      a.r[2] = 3;           // R(3): C(1)
      a.r[6] = 3 + n;       // R(7): V(1)
      a.r[7] = 3 + n + 25;  // R(8): P(1)
      a.x = variables(static_cast<std::size_t>(2 + n + 25 + 34 + 2 * extras));
      cases.push_back({"reactor N=" + std::to_string(n) + " " + q, a, [q, n](Arrays& v) {
                         static char host_data[3];
                         QW_HCR_UKINGEQN(&q, nullptr, &n, v.r.data(), v.x.data(), nullptr,
                                         v.f.data(), v.jval.data(), &v.nz, v.irow.data(),
                                         v.jcol.data(), &host_data[0], &host_data[1],
                                         &host_data[2]);
                       }});
    }
  }
  return cases;
}

// Every reaction, forward and reversible: C(1..97) from R(3), A, K, the
// four group factors and the parameter block whose entries 13 to 24 are the
// exponents.
std::vector<Case> rate_cases() {
  std::vector<Case> cases;
  for (std::int64_t l = 1; l <= 13; ++l) {
    for (int flags = 0; flags < 4; ++flags) {
      for (char q : std::string("RSJ")) {
        Arrays a;
        a.r = sentinel_ints(8);
        a.r[2] = 1;    // R(3): C(1)
        a.r[4] = 98;   // R(5): A
        a.r[5] = 99;   // R(6): K
        a.r[6] = 100;  // R(7): group factors
        a.r[7] = 104;  // R(8)
        a.x = variables(127);
        const std::int64_t a1 = 3 + l, a2 = 20 + 2 * l, b = 50 + l;
        cases.push_back(
            {"rate L=" + std::to_string(l) + " flags " + std::to_string(flags) + " " + q, a,
             [q, l, flags, a1, a2, b](Arrays& v) {
               const std::int64_t icomp[2] = {a1, a2};
               const std::int64_t iprod[1] = {b};
               const double rpar[2] = {0.0, 1.75};
               const std::int64_t lrev = flags & 1, lrevr = (flags >> 1) & 1;
               QW_HCR_UKINRATE(&q, nullptr, nullptr, nullptr, &l, &lrev, &lrevr, nullptr, icomp,
                               rpar, nullptr, iprod, nullptr, v.r.data(), v.x.data(), v.f.data(),
                               v.jval.data(), &v.nz, v.jcol.data());
             }});
      }
    }
  }
  return cases;
}

// Evaluate requests of the two user models, for the one thread that may call
// them while the equation callbacks run on the others.
struct ModelRun {
  std::string name;
  hcrkin_user_model_fn* model;
  std::vector<double> xm;
  std::size_t residuals;

  std::vector<double> evaluate() const {
    std::vector<double> fm = sentinel_doubles(residuals);
    std::int64_t iflag = 2;
    model(nullptr, nullptr, xm.data(), fm.data(), &iflag);
    return fm;
  }
};

std::vector<ModelRun> model_runs() {
  return {{"DEACTC", DEACTC, variables(45), 32}, {"HCRLTEND", HCRLTEND, variables(206), 98}};
}

class Threads : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    host().logging = false;  // the host's log is not under test here
    host().set_pressure_ratio(0.980665, 0.0980665);
  }
};

TEST_F(Threads, EquationCallbacksGiveSerialAnswersWhenCalledConcurrently) {
  std::vector<Case> cases = relation_cases();
  for (auto& c : reactor_cases()) cases.push_back(std::move(c));
  for (auto& c : rate_cases()) cases.push_back(std::move(c));

  std::vector<Arrays> serial;
  for (const Case& c : cases) {
    Arrays a = c.input;
    c.call(a);
    serial.push_back(std::move(a));
  }

  // Each thread walks all cases from its own starting point, so that at any
  // moment different threads run different callbacks and requests.
  constexpr int thread_count = 8;
  constexpr int rounds = 4;
  std::barrier start(thread_count);
  std::vector<std::vector<std::string>> mismatches(thread_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
          const std::size_t i =
              (k + static_cast<std::size_t>(t) * cases.size() / thread_count) % cases.size();
          Arrays a = cases[i].input;
          cases[i].call(a);
          if (!(a == serial[i])) mismatches[static_cast<std::size_t>(t)].push_back(cases[i].name);
        }
      }
    });
  }
  // One more thread calls the user models meanwhile: they share nothing
  // with the equation callbacks.
  const std::vector<ModelRun> models = model_runs();
  std::vector<std::vector<double>> model_serial;
  for (const ModelRun& m : models) model_serial.push_back(m.evaluate());
  std::vector<std::string> model_mismatches;
  std::thread model_thread([&] {
    for (int round = 0; round < 50 * rounds; ++round) {
      for (std::size_t i = 0; i < models.size(); ++i) {
        if (!same_bits(models[i].evaluate(), model_serial[i])) {
          model_mismatches.push_back(models[i].name);
        }
      }
    }
  });
  for (auto& th : threads) th.join();
  model_thread.join();
  EXPECT_TRUE(model_mismatches.empty()) << model_mismatches.front() << " differs";
  for (const auto& fm : model_serial) EXPECT_FALSE(is_sentinel(fm[0]));
  for (int t = 0; t < thread_count; ++t) {
    EXPECT_TRUE(mismatches[static_cast<std::size_t>(t)].empty())
        << "thread " << t << " differs from the serial answer first in "
        << mismatches[static_cast<std::size_t>(t)].front();
  }
}

// The serial answers themselves are answers: every request wrote what it
// owns (so that the comparison above is not between untouched arrays).
TEST_F(Threads, SerialAnswersWriteTheirOutputs) {
  std::vector<Case> cases = relation_cases();
  for (auto& c : reactor_cases()) cases.push_back(std::move(c));
  for (auto& c : rate_cases()) cases.push_back(std::move(c));
  for (const Case& c : cases) {
    Arrays a = c.input;
    c.call(a);
    const char q = c.name.back();
    SCOPED_TRACE(c.name);
    if (q == 'S' || q == 'J') {
      EXPECT_GT(a.nz, 0);
    } else {
      EXPECT_EQ(a.nz, 0);
    }
    switch (q) {
      case 'R':
        EXPECT_FALSE(is_sentinel(a.f[0]));
        break;
      case 'S':
        EXPECT_NE(a.jcol[0], sentinel_int);
        break;
      case 'J':
        EXPECT_FALSE(is_sentinel(a.jval[0]));
        break;
      case 'I':
        EXPECT_FALSE(same_bits(a.x, c.input.x));
        break;
    }
  }
}

}  // namespace
}  // namespace hcrkin::test
