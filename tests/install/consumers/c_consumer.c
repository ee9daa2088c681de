/*
 * A C11 host built against the installed package through pkg-config only:
 * the header from `pkg-config --cflags hcrkin`, the plug-in loaded at run
 * time from `pkg-config --variable=libdir hcrkin` under its SONAME, every
 * export found by name. The host services are defined here and exported from
 * the executable (-rdynamic).
 */
#include <dlfcn.h>
#include <hcrkin/hcrkin.h>
#include <hcrkin/hcrkin_host.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#ifndef HCRKIN_PLUGIN
#error "HCRKIN_PLUGIN must name the installed plug-in"
#endif
#ifndef HCRKIN_EXPECTED_VERSION
#error "HCRKIN_EXPECTED_VERSION must give the project version of the build"
#endif

/* --- Host services: fixed answers and a count of the unit-service calls. */

static int unit_calls;

void KSV_EUCINDEX(const char* unit, int64_t* index, void* host14, int64_t unit_len) {
  (void)unit, (void)host14, (void)unit_len;
  *index = 1;
  ++unit_calls;
}
void KSV_EUCDEF(const char* unit, char* buffer16, int64_t* index, void* host14, int64_t unit_len,
                int64_t buffer_len) {
  (void)unit, (void)buffer16, (void)host14, (void)unit_len, (void)buffer_len;
  *index = 2;
  ++unit_calls;
}
void KSV_EUCCONV(int64_t* index, int64_t* zero, int64_t* one, double* first, double* second,
                 void* host12, void* host13, void* host14) {
  (void)index, (void)zero, (void)one, (void)second, (void)host12, (void)host13, (void)host14;
  *first = 1.0;
  ++unit_calls;
}
double KSV_DLN(const double* value) { return log(*value); }
int64_t KSV_INT(const char* key, int64_t key_len) {
  (void)key, (void)key_len;
  return 0;
}
void KSV_CHAR(char* result, int64_t result_len, const char* key, int64_t key_len) {
  (void)key, (void)key_len;
  memset(result, ' ', (size_t)result_len);
}
void KSV_MODLINIT(int64_t* word1, char* name7, int64_t* word3, int64_t* word4, int64_t* word5,
                  int64_t* iflag, int64_t name_len) {
  (void)word1, (void)name7, (void)word3, (void)word4, (void)word5, (void)iflag, (void)name_len;
}

/* --- Checks. */

static int failures;

static void check(int ok, const char* what) {
  printf("%s %s\n", ok ? "PASS" : "FAIL", what);
  if (!ok) ++failures;
}

/* dlsym returns an object pointer; copying its bits is the portable way to
 * turn it into a function pointer under ISO C. */
static void* find(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (symbol == NULL) printf("FAIL %s not found: %s\n", name, dlerror());
  return symbol;
}

/* The installed header carries the project version, its three numbers agree
 * with its string, and the SONAME the host loads is libhcrkin.so.MAJOR. */
static void version_macros(void) {
  char text[64];
  snprintf(text, sizeof text, "%d.%d.%d", HCRKIN_VERSION_MAJOR, HCRKIN_VERSION_MINOR,
           HCRKIN_VERSION_PATCH);
  check(strcmp(HCRKIN_VERSION_STRING, HCRKIN_EXPECTED_VERSION) == 0,
        "hcrkin.h: HCRKIN_VERSION_STRING is the project version " HCRKIN_EXPECTED_VERSION);
  check(strcmp(text, HCRKIN_VERSION_STRING) == 0,
        "hcrkin.h: HCRKIN_VERSION_MAJOR.MINOR.PATCH spell HCRKIN_VERSION_STRING");
  snprintf(text, sizeof text, "/libhcrkin.so.%d", HCRKIN_VERSION_MAJOR);
  const char* plugin = HCRKIN_PLUGIN;
  const size_t plugin_len = strlen(plugin), suffix_len = strlen(text);
  check(plugin_len > suffix_len && strcmp(plugin + plugin_len - suffix_len, text) == 0,
        "the SONAME is libhcrkin.so.HCRKIN_VERSION_MAJOR");
}

static void equality_relation(void* symbol) {
  hcrkin_ukinceqn_fn* ceqn;
  memcpy(&ceqn, &symbol, sizeof ceqn);
  /* R(3) = 2 and R(9) = 1: F(1) = X(1) - X(2). */
  const int64_t r[9] = {0, 0, 2, 0, 0, 0, 0, 0, 1};
  double x[2] = {5.0, 3.0};
  double f[1] = {-7.0}, jval[2] = {0.0, 0.0};
  int64_t nz = -1, irow[2] = {0, 0}, jcol[2] = {0, 0};

  ceqn("R", NULL, NULL, NULL, r, x, NULL, f, jval, &nz, irow, jcol);
  check(f[0] == 2.0 && nz == 0, "UKINCEQN 'R' gives X(R(9)) - X(R(3)) and NZ = 0");
  ceqn("S", NULL, NULL, NULL, r, x, NULL, f, jval, &nz, irow, jcol);
  check(nz == 2 && irow[0] == 1 && irow[1] == 1 && jcol[0] == 1 && jcol[1] == 2,
        "UKINCEQN 'S' lists (1, R(9)) and (1, R(3))");
  ceqn("J", NULL, NULL, NULL, r, x, NULL, f, jval, &nz, irow, jcol);
  check(nz == 2 && jval[0] == 1.0 && jval[1] == -1.0, "UKINCEQN 'J' gives 1 and -1");
  ceqn("I", NULL, NULL, NULL, r, x, NULL, f, jval, &nz, irow, jcol);
  check(x[0] == 3.0 && x[1] == 3.0 && nz == 0, "UKINCEQN 'I' sets X(R(9)) = X(R(3))");
  nz = 5;
  ceqn("r", NULL, NULL, NULL, r, x, NULL, f, jval, &nz, irow, jcol);
  check(nz == 0 && f[0] == 2.0, "UKINCEQN lower-case 'r' only sets NZ = 0");
}

static void reactor_structure(void* symbol) {
  hcrkin_ukingeqn_fn* geqn;
  memcpy(&geqn, &symbol, sizeof geqn);
  const int64_t n = 97;
  const int64_t r[8] = {0, 1, 2, 0, 0, 0, 99, 124};
  static double x[157];
  static int64_t irow[453], jcol[453];
  int64_t host[3] = {12, 13, 14};
  int64_t nz = -1;
  double f[25], jval[1];
  geqn("S", NULL, &n, r, x, NULL, f, jval, &nz, irow, jcol, &host[0], &host[1], &host[2]);
  check(nz == 453, "UKINGEQN 'S' lists 453 entries for 97 components");
  check(unit_calls == 4, "UKINGEQN calls this executable's four unit services");
}

int main(void) {
  version_macros();
  void* handle = dlopen(HCRKIN_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    printf("FAIL dlopen %s: %s\n", HCRKIN_PLUGIN, dlerror());
    return 1;
  }
  static const char* const exports[] = {"QW_HCR_UKINCEQN", "QW_HCR_UKINREQN", "QW_HCR_UKINGEQN",
                                        "QW_HCR_UKINRATE", "DEACTC",          "HCRLTEND"};
  for (size_t i = 0; i < sizeof exports / sizeof exports[0]; ++i) {
    if (find(handle, exports[i]) == NULL) ++failures;
  }
  check(dlsym(handle, "KSV_INT") == NULL, "the plug-in leaves the host services to the host");

  void* ceqn = find(handle, "QW_HCR_UKINCEQN");
  if (ceqn != NULL) equality_relation(ceqn);
  void* geqn = find(handle, "QW_HCR_UKINGEQN");
  if (geqn != NULL) reactor_structure(geqn);

  dlclose(handle);
  printf("%s\n", failures == 0 ? "c consumer: all checks passed" : "c consumer: FAILED");
  return failures == 0 ? 0 : 1;
}
