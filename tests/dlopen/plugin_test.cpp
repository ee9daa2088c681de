// Loads the shared plug-in the way a simulator does: dlopen by path, every
// export found by name with dlsym and called through the ABI's function
// types, the host services exported from this executable.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <hcrkin/hcrkin.h>

#include <string>
#include <string_view>

#include "hostkit/services.h"
#include "plugin_fixture.h"

namespace {

class Plugin : public hcrkin::test::PluginFixture {};

TEST_F(Plugin, EqualityRelationAnswersThroughTheAbi) {
  auto* ceqn = exports().ceqn;
  ASSERT_NE(ceqn, nullptr);
  std::int64_t r[9] = {0, 0, 2, 0, 0, 0, 0, 0, 1};
  double x[2] = {5.0, 3.0};
  double f = 0.0;
  double jval[2] = {};
  std::int64_t irow[2] = {}, jcol[2] = {}, nz = -1;
  const char req = 'R';
  ceqn(&req, nullptr, nullptr, nullptr, r, x, nullptr, &f, jval, &nz, irow, jcol);
  EXPECT_EQ(f, 2.0);
  EXPECT_EQ(nz, 0);
  const char s = 'S';
  ceqn(&s, nullptr, nullptr, nullptr, r, x, nullptr, &f, jval, &nz, irow, jcol);
  EXPECT_EQ(nz, 2);
  EXPECT_EQ(jcol[0], 1);
  EXPECT_EQ(jcol[1], 2);
}

TEST_F(Plugin, ProductRelationAnswersThroughTheAbi) {
  auto* reqn = exports().reqn;
  ASSERT_NE(reqn, nullptr);
  std::int64_t r[12] = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 2};
  double x[3] = {0.0, 4.0, 10.0};
  double f = 0.0, jval[3] = {};
  std::int64_t irow[3] = {}, jcol[3] = {}, nz = -1;
  const char i = 'I';
  reqn(&i, nullptr, nullptr, nullptr, nullptr, r, x, nullptr, &f, jval, &nz, irow, jcol);
  EXPECT_EQ(x[0], 2.5);
  const char j = 'J';
  reqn(&j, nullptr, nullptr, nullptr, nullptr, r, x, nullptr, &f, jval, &nz, irow, jcol);
  EXPECT_EQ(nz, 3);
  EXPECT_EQ(jval[0], 4.0);
  EXPECT_EQ(jval[1], 2.5);
  EXPECT_EQ(jval[2], -1.0);
}

TEST_F(Plugin, HostServicesComeFromTheHostProcess) {
  // A lookup through the library's handle searches the library and its own
  // dependencies only: the services must not be found there, but in this
  // executable, where the loader bound the library's references.
  for (std::string_view service : hcrkin::hostkit::service_names) {
    const std::string name(service);
    EXPECT_EQ(library_->symbol(name.c_str()), nullptr) << name << " is defined by the library";
    EXPECT_NE(dlsym(RTLD_DEFAULT, name.c_str()), nullptr) << name << " is not exported by the host";
  }
}

}  // namespace
