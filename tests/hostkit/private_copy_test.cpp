// The loader's private copies: each is an instance of its own, with its own
// static state, stays loaded for the life of the process, leaves no file
// behind, and says what is wrong in terms of the file it was given.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "hostkit/loader.h"

namespace hcrkin::hostkit {
namespace {

namespace fs = std::filesystem;

using CountCall = int();

CountCall* counter(const Library& library) {
  return reinterpret_cast<CountCall*>(library.symbol("hcrkin_test_count_call"));
}

// Whether the loader holds an instance of the file at `path` now.
bool loaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// $TMPDIR set to a directory of the test's own, so that what the private
// copies leave there is seen; restored afterwards.
class PrivateCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hcrkin-private-copy-" + std::to_string(::getpid()));
    tmp_ = dir_ / "tmp";
    fs::create_directories(tmp_);
    if (const char* before = std::getenv("TMPDIR")) previous_ = before;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(dir_);
  }
  bool nothing_left() const { return fs::is_empty(tmp_); }

  fs::path dir_, tmp_;
  std::optional<std::string> previous_;
};

TEST_F(PrivateCopy, EachCopyHoldsItsOwnStaticStateAndStaysLoaded) {
  const std::string path = HCRKIN_STATE_LIBRARY_PATH;
  CountCall* first_count = nullptr;
  {
    const Library first = Library::private_copy(path);
    const Library second = Library::private_copy(path);
    EXPECT_TRUE(first.is_private_copy());
    EXPECT_EQ(first.path(), path);
    first_count = counter(first);
    ASSERT_NE(first_count, nullptr);
    ASSERT_NE(counter(second), nullptr);
    EXPECT_NE(first_count, counter(second));
    EXPECT_EQ(first_count(), 1);
    EXPECT_EQ(first_count(), 2);
    EXPECT_EQ(counter(second)(), 1);
    // Neither copy is the file itself, which no one has loaded.
    EXPECT_FALSE(loaded(path));
    EXPECT_TRUE(nothing_left());
  }
  // The Libraries are gone, the instance is not: its state goes on.
  EXPECT_EQ(first_count(), 3);
}

TEST_F(PrivateCopy, TheFileItselfIsOneInstanceUnloadedWithItsLastLibrary) {
  const std::string path = HCRKIN_STATE_LIBRARY_PATH;
  {
    const Library first(path);
    const Library second(path);
    EXPECT_FALSE(first.is_private_copy());
    EXPECT_EQ(counter(first), counter(second));
    EXPECT_EQ(counter(first)(), 1);
    EXPECT_EQ(counter(second)(), 2);
    EXPECT_TRUE(loaded(path));
  }
  EXPECT_FALSE(loaded(path));
  {
    Library kept(path);
    kept.keep_loaded();
  }
  EXPECT_TRUE(loaded(path));
}

TEST_F(PrivateCopy, SaysWhatIsWrongWithTheGivenFileAndLeavesNothing) {
  const fs::path text = dir_ / "notes.txt";
  std::ofstream(text) << "not a library\n";
  const fs::path sub = dir_ / "sub";
  fs::create_directory(sub);
  struct Row {
    std::string path;
    std::string message;  // what() from its start; "" for a loader's refusal
  };
  const Row rows[] = {
      {"", "cannot load a library: no path given"},
      {(dir_ / "missing.so").string(),
       "cannot load " + (dir_ / "missing.so").string() + ": no such file"},
      {sub.string(), "cannot load " + sub.string() + ": not a regular file"},
      {text.string(), ""},
  };
  for (const Row& row : rows) {
    try {
      Library::private_copy(row.path);
      ADD_FAILURE() << row.path << " loaded";
    } catch (const LoaderRefusal& e) {
      EXPECT_TRUE(row.message.empty()) << e.what();
      EXPECT_EQ(std::string(e.what()), "cannot load " + row.path + ": " + e.reason());
      // The loader's message is about the file given, never the copy.
      EXPECT_NE(e.reason().find(row.path), std::string::npos) << e.reason();
      EXPECT_EQ(e.reason().find("hcrkin-plugin-"), std::string::npos) << e.reason();
    } catch (const LoadError& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
    EXPECT_TRUE(nothing_left()) << row.path;
  }
}

}  // namespace
}  // namespace hcrkin::hostkit
