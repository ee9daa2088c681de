// A C++ host built against the installed package through
// find_package(hcrkin CONFIG): it links hcrkin::hcrkin directly, so the
// loader binds the exports when the program starts and binds the library's
// references to the host services defined (and exported) here.
#include <hcrkin/hcrkin.h>
#include <hcrkin/hcrkin_host.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "PASS" : "FAIL", what);
  if (!ok) ++failures;
}

struct Registration {
  int calls = 0;
  std::vector<std::string> keys;  // KSV_CHAR keys, in call order
} registration;

// find_package's hcrkin_VERSION (from the package's version file) is the
// version the installed header carries.
void version_macros() {
  check(std::string(HCRKIN_PACKAGE_VERSION) == HCRKIN_VERSION_STRING,
        "hcrkin_VERSION of the CMake package is HCRKIN_VERSION_STRING of hcrkin.h");
  check(std::to_string(HCRKIN_VERSION_MAJOR) + "." + std::to_string(HCRKIN_VERSION_MINOR) + "." +
                std::to_string(HCRKIN_VERSION_PATCH) ==
            HCRKIN_VERSION_STRING,
        "HCRKIN_VERSION_MAJOR.MINOR.PATCH spell HCRKIN_VERSION_STRING");
}

void product_relation() {
  // R(3) = 3, R(11) = 1, R(12) = 2: X(1) * X(2) = X(3).
  const std::int64_t r[12] = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 2};
  double x[3] = {0.0, 4.0, 10.0};
  double f[1] = {-1.0}, jval[3] = {};
  std::int64_t nz = -1, irow[3] = {}, jcol[3] = {};
  const char i = 'I', rr = 'R', s = 'S', j = 'J';

  QW_HCR_UKINREQN(&i, nullptr, nullptr, nullptr, nullptr, r, x, nullptr, f, jval, &nz, irow, jcol);
  check(x[0] == 2.5 && nz == 0, "UKINREQN 'I' sets X(R(11)) = X(R(3)) / X(R(12))");
  QW_HCR_UKINREQN(&rr, nullptr, nullptr, nullptr, nullptr, r, x, nullptr, f, jval, &nz, irow, jcol);
  check(f[0] == 0.0 && nz == 0, "UKINREQN 'R' is zero at the initial value");
  QW_HCR_UKINREQN(&s, nullptr, nullptr, nullptr, nullptr, r, x, nullptr, f, jval, &nz, irow, jcol);
  check(nz == 3 && irow[0] == 1 && irow[2] == 1 && jcol[0] == 1 && jcol[1] == 2 && jcol[2] == 3,
        "UKINREQN 'S' lists R(11), R(12), R(3) in equation 1");
  QW_HCR_UKINREQN(&j, nullptr, nullptr, nullptr, nullptr, r, x, nullptr, f, jval, &nz, irow, jcol);
  check(nz == 3 && jval[0] == 4.0 && jval[1] == 2.5 && jval[2] == -1.0,
        "UKINREQN 'J' gives X(R(12)), X(R(11)), -1");
}

void name_request() {
  double xm[45] = {};
  double fm[32];
  for (double& v : fm) v = -3.0;
  std::int64_t iflag = 5;
  DEACTC(nullptr, nullptr, xm, fm, &iflag);
  check(registration.calls == 1, "DEACTC name request registers once with this host");
  check(registration.keys == std::vector<std::string>{"MDL"}, "DEACTC then asks for \"MDL\"");
  check(iflag == 5 && fm[0] == -3.0 && fm[31] == -3.0, "DEACTC name request leaves FM alone");
}

}  // namespace

// Host services: fixed answers; the registration services are recorded.
extern "C" {
void KSV_EUCINDEX(const char*, std::int64_t* index, void*, std::int64_t) { *index = 1; }
void KSV_EUCDEF(const char*, char*, std::int64_t* index, void*, std::int64_t, std::int64_t) {
  *index = 2;
}
void KSV_EUCCONV(std::int64_t*, std::int64_t*, std::int64_t*, double* first, double*, void*, void*,
                 void*) {
  *first = 1.0;
}
double KSV_DLN(const double* value) { return std::log(*value); }
std::int64_t KSV_INT(const char*, std::int64_t) { return 0; }
void KSV_CHAR(char* result, std::int64_t result_len, const char* key, std::int64_t key_len) {
  registration.keys.emplace_back(key, static_cast<std::size_t>(key_len));
  std::memset(result, ' ', static_cast<std::size_t>(result_len));
}
void KSV_MODLINIT(std::int64_t*, char*, std::int64_t*, std::int64_t*, std::int64_t*, std::int64_t*,
                  std::int64_t) {
  ++registration.calls;
}
}

int main() {
  version_macros();
  product_relation();
  name_request();
  std::printf("%s\n", failures == 0 ? "c++ consumer: all checks passed" : "c++ consumer: FAILED");
  return failures == 0 ? 0 : 1;
}
