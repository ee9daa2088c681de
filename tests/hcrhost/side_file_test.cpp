// Side files are written whole or not at all: a new file appears with its
// full content and the usual permissions, a replaced one keeps its mode and
// is never seen half-written, a failed write (here: a file-size limit, which
// fails the write part-way on a real file system, as a full disk does) leaves
// the old file and no temporary one, and a device is written in place, never
// replaced.
#include "hostlib/side_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace hcrhost {
namespace {

namespace fs = std::filesystem;

fs::path fresh_dir(const std::string& name) {
  const fs::path dir = hcrkin::test_support::process_scratch("hcrhost_side_file_") / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST(SideFile, WritesANewFileWithTheUsualPermissions) {
  const fs::path dir = fresh_dir("New");
  const std::string content(100000, 'p');
  EXPECT_EQ(write_side_file((dir / "a.csv").string(), content), std::nullopt);
  EXPECT_EQ(slurp(dir / "a.csv"), content);
  EXPECT_EQ(mode_of(dir / "a.csv"), 0666 & ~current_umask());
  EXPECT_EQ(listing(dir), std::vector<std::string>{"a.csv"});
}

TEST(SideFile, ReplacesAFileKeepingItsMode) {
  const fs::path dir = fresh_dir("Replace");
  std::ofstream(dir / "a.svg") << "old, longer than the new content";
  fs::permissions(dir / "a.svg",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(write_side_file((dir / "a.svg").string(), "new"), std::nullopt);
  EXPECT_EQ(slurp(dir / "a.svg"), "new");
  EXPECT_EQ(mode_of(dir / "a.svg"), 0640u);
  EXPECT_EQ(listing(dir), std::vector<std::string>{"a.svg"});
}

TEST(SideFile, ReplacesTheTargetOfALink) {
  const fs::path dir = fresh_dir("Link");
  std::ofstream(dir / "target.svg") << "old";
  fs::create_symlink("target.svg", dir / "link.svg");
  EXPECT_EQ(write_side_file((dir / "link.svg").string(), "new"), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(dir / "link.svg"));
  EXPECT_EQ(slurp(dir / "target.svg"), "new");
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"link.svg", "target.svg"}));
}

TEST(SideFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  const fs::path dir = fresh_dir("Failed");
  const fs::path file = dir / "profile.csv";
  std::ofstream(file) << "the previous profile\n";
  // In a child, so that the limit binds nothing else: every write beyond
  // 4 KiB fails with EFBIG instead of the signal.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto failure = write_side_file(file.string(), std::string(1 << 16, 'x'));
    ::_exit(failure && *failure == "File too large" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write failed with EFBIG's reason";
  EXPECT_EQ(slurp(file), "the previous profile\n");
  EXPECT_EQ(listing(dir), std::vector<std::string>{"profile.csv"});
}

TEST(SideFile, GivesTheSystemsReason) {
  const fs::path dir = fresh_dir("Reasons");
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(write_side_file("/dev/full", "x"), "No space left on device");
  EXPECT_EQ(write_side_file((dir / "none" / "a.svg").string(), "x"), "No such file or directory");
  EXPECT_EQ(write_side_file((dir / "file" / "a.svg").string(), "x"), "Not a directory");
  EXPECT_EQ(write_side_file(dir.string(), "x"), "Is a directory");
  EXPECT_EQ(write_side_file("", "x"), "No such file or directory");
  EXPECT_EQ(listing(dir), std::vector<std::string>{"file"});
}

TEST(SideFile, WritesADeviceInPlace) {
  // Were /dev/null replaced by a rename, every later reader would get this.
  EXPECT_EQ(write_side_file("/dev/null", "x"), std::nullopt);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(SideFile, WritesAFifoOnlyWhenItHasAReader) {
  const fs::path dir = fresh_dir("Fifo");
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(write_side_file(fifo.string(), "x"), "No such device or address") << "no waiting";

  std::string received;
  std::thread reader([&] { received = slurp(fifo); });
  // The reader's open completes once a writer opens; give it time to start.
  std::optional<std::string> failure;
  for (int attempt = 0; attempt < 500; ++attempt) {
    failure = write_side_file(fifo.string(), "through the pipe");
    if (!failure) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (failure) std::ofstream(fifo) << "";  // releases the reader
  reader.join();
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
}  // namespace hcrhost
