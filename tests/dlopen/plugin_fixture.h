// The shared plug-in loaded as a simulator loads it: dlopen by path, exports
// found by name and cast to their ABI function types, the host services
// exported from this executable. The test host is reset around every test.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "testhost.h"

namespace hcrkin::test {

class PluginFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    handle_ = dlopen(HCRKIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  static void TearDownTestSuite() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }
  void SetUp() override { testhost::host().reset(); }
  void TearDown() override { testhost::host().reset(); }

  template <class Fn>
  static Fn* find(const char* name) {
    return reinterpret_cast<Fn*>(dlsym(handle_, name));
  }
  static inline void* handle_ = nullptr;
};

}  // namespace hcrkin::test
