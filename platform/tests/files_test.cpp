#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <unistd.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/e2e/harness.h"

using namespace platform;

TEST(CaseBlindOpen, ExactNameWinsThenCaseBlindMatch) {
  e2e::TempDir t;
  t.write("NAND2.CEL", "upper");
  t.write("nand2.cel", "lower");
  t.write("INV.CEL", "inv");
  t.write("Lib/Sub/Cell.Txt", "deep");
  // Exact names are taken as they stand, even when a case variant exists.
  EXPECT_EQ(*resolve_existing(t.file("NAND2.CEL")), t.file("NAND2.CEL"));
  EXPECT_EQ(*resolve_existing(t.file("nand2.cel")), t.file("nand2.cel"));
  // A missing name finds its one case-blind match, in any component.
  EXPECT_EQ(*resolve_existing(t.file("inv.cel")), t.file("INV.CEL"));
  EXPECT_EQ(*resolve_existing(t.file("LIB/sub/CELL.TXT")), t.file("Lib/Sub/Cell.Txt"));
  // Two names that differ only in case, neither exact: ambiguous, so none.
  EXPECT_FALSE(resolve_existing(t.file("Nand2.Cel")).has_value());
  EXPECT_FALSE(resolve_existing(t.file("missing.cel")).has_value());
  EXPECT_FALSE(resolve_existing("").has_value());

  FILE* f = open_read(t.file("Inv.cel"), "rb");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 3u);
  std::fclose(f);
  EXPECT_STREQ(buf, "inv");
  EXPECT_EQ(open_read(t.file("Nand2.Cel")), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // Backslashes typed by the user are directory separators.
  EXPECT_EQ(*read_file(t.path() + "\\lib\\sub\\cell.txt"), "deep");
}

TEST(ExclusiveCreate, RefusesExistingAndUsesMode0600) {
  e2e::TempDir t;
  int fd = create_exclusive(t.file("lock.out"));
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat st;
  ASSERT_EQ(stat(t.file("lock.out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_LT(create_exclusive(t.file("lock.out")), 0);
  EXPECT_EQ(errno, EEXIST);

  std::string a, b;
  int fa = create_unique(t.path(), "$VIRT", ".000", &a);
  int fb = create_unique(t.path(), "$VIRT", ".000", &b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  close(fa);
  close(fb);
  EXPECT_NE(a, b);
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, CommitReplacesAndKeepsBackup) {
  e2e::TempDir t;
  t.write("RUN.CMD", "old\n");
  ASSERT_TRUE(write_file_atomic(t.file("RUN.CMD"), "new\n", t.file("RUN.CM1")));
  EXPECT_EQ(t.read("RUN.CMD"), "new\n");
  EXPECT_EQ(t.read("RUN.CM1"), "old\n");
  EXPECT_EQ(t.list(), (std::vector<std::string>{"RUN.CM1", "RUN.CMD"}));
}

TEST(AtomicFile, UncommittedOrFailedWriteLeavesOldFileIntact) {
  e2e::TempDir t;
  t.write("OUT.BB", "good");
  {
    AtomicFile f;
    ASSERT_TRUE(f.open(t.file("OUT.BB")));
    f.write("half-writ");
    // destroyed without commit: the run failed
  }
  EXPECT_EQ(t.read("OUT.BB"), "good");
  EXPECT_EQ(t.list(), std::vector<std::string>{"OUT.BB"});

  // A write that fails (here: over the file-size limit) makes commit refuse,
  // removes the temporary and keeps the old file.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool committed;
  {
    AtomicFile f;
    ASSERT_TRUE(f.open(t.file("OUT.BB")));
    f.write(std::string(8192, 'x'));
    committed = f.commit(t.file("OUT.BB1"));
  }
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(committed);
  EXPECT_EQ(t.read("OUT.BB"), "good");
  EXPECT_EQ(t.list(), std::vector<std::string>{"OUT.BB"});
}

// An output named as a pipe (or a device such as /dev/null) is written into,
// not replaced: a rename over it would leave a plain file where the pipe or
// the device was, for every program after.
TEST(AtomicFile, APipeOrDeviceTargetIsWrittenIntoAndStaysWhatItWas) {
  e2e::TempDir t;
  const std::string fifo = t.file("PLOT.PIPE");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading and writing, the pipe has a reader and opening it
  // for writing does not wait.
  const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(write_file_atomic(fifo, "plotted\n", t.file("PLOT.OLD")));
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  char got[16] = {};
  EXPECT_EQ(::read(held, got, sizeof got), 8);
  EXPECT_STREQ(got, "plotted\n");
  ::close(held);
  // Nothing else was made beside it: no temporary, no backup.
  EXPECT_EQ(t.list(), std::vector<std::string>{"PLOT.PIPE"});
  // An uncommitted one leaves it as it was too.
  {
    const int again = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(again, 0);
    AtomicFile f;
    ASSERT_TRUE(f.open(fifo));
    f.write("dropped");
    f.discard();
    ::close(again);
  }
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(t.list(), std::vector<std::string>{"PLOT.PIPE"});
}

TEST(AtomicFile, CommitFailsWhenDirectoryGoneAndNothingIsLeft) {
  e2e::TempDir t;
  AtomicFile f;
  EXPECT_FALSE(f.open(t.file("no/such/dir/X.CEL")));
  EXPECT_TRUE(t.list().empty());
}

TEST(Files, TestsAndListing) {
  e2e::TempDir t;
  t.write("a.cel", "12345");
  t.write("B.CEL", "");
  t.write("c.txt", "");
  make_directory(t.file("sub"));
  EXPECT_TRUE(exists(t.file("a.cel")));
  EXPECT_TRUE(is_regular_file(t.file("a.cel")));
  EXPECT_TRUE(is_directory(t.file("sub")));
  EXPECT_FALSE(is_directory(t.file("a.cel")));
  EXPECT_TRUE(is_char_device_or_fifo("/dev/null"));
  EXPECT_FALSE(is_char_device_or_fifo(t.file("a.cel")));
  EXPECT_EQ(*file_size(t.file("a.cel")), 5u);
  EXPECT_FALSE(file_size(t.file("zz")).has_value());
  EXPECT_TRUE(file_mtime(t.file("a.cel")).has_value());
  std::vector<std::string> names;
  for (auto& e : list_directory(t.path(), "*.CEL")) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B.CEL", "a.cel"}));
  auto all = list_directory(t.path());
  ASSERT_EQ(all.size(), 4u);
  EXPECT_TRUE(all[3].is_dir);
  EXPECT_TRUE(same_file(t.file("a.cel"), t.path() + "/sub/../a.cel"));
  EXPECT_FALSE(same_file(t.file("a.cel"), t.file("B.CEL")));
  EXPECT_TRUE(remove_file(t.file("a.cel")));
  EXPECT_TRUE(remove_file(t.file("a.cel")));  // already gone is fine
}

TEST(Files, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool blind;
    bool match;
  } cases[] = {
      {"*", "", true, true},          {"*.CEL", "nand.cel", true, true},
      {"*.CEL", "nand.cel", false, false}, {"N?ND*", "NAND2", false, true},
      {"N?ND*", "NND2", false, false}, {"*A*B", "xAyAzB", false, true},
      {"*A*B", "xAyAzBc", false, false}, {"a**b", "ab", false, true},
      {"?", "", false, false},        {"abc", "abc", false, true},
  };
  for (auto& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.text, c.blind), c.match) << c.pattern << " " << c.text;
}

TEST(Files, AbsolutePathFolds) {
  EXPECT_EQ(absolute_path("/a/b/../c/./d"), "/a/c/d");
  EXPECT_EQ(absolute_path("/.."), "/");
  EXPECT_EQ(absolute_path("x\\y"), current_directory() + "/x/y");
}
