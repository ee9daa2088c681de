// The shared plug-in loaded as a simulator loads it, with the host kit's
// loader: dlopen by path, every export found by name and held as a pointer
// of its ABI function type, the host services exported from this executable.
// The test host is reset around every test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "hostkit/loader.h"
#include "testhost.h"

namespace hcrkin::test {

class PluginFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_THROW(library_ = std::make_unique<hostkit::Library>(HCRKIN_LIBRARY_PATH));
    EXPECT_TRUE(library_->missing().empty()) << "the plug-in lacks " << library_->missing()[0];
  }
  static void TearDownTestSuite() { library_.reset(); }
  void SetUp() override {
    ASSERT_NE(library_, nullptr);
    testhost::host().reset();
  }
  void TearDown() override { testhost::host().reset(); }

  static const hostkit::Exports& exports() { return library_->exports(); }
  static inline std::unique_ptr<hostkit::Library> library_;
};

}  // namespace hcrkin::test
