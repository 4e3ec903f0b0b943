/*
 * Checks the splitting, completing and searching of file names, and the lookup of file dates and
 * the program's name. Pure splitting needs no files, while the tests of disk case, searching and
 * dates first create files in the test's directory, because their results depend on what exists
 * there. Completed names are compared with the current directory, which stands in front of
 * relative ones.
 */
#include "support.h"

using namespace runtime;
using rt_test::RuntimeTest;

namespace {

class FileNameTest : public RuntimeTest {};

TEST_F(FileNameTest, SplittingKeepsCaseAndReadsBackslashAsSlash) {
  struct Case {
    const char* name;
    const char* dir;
    const char* stem;
    const char* ext;
  } cases[] = {
      {"\\dir\\sub\\File.Ext", "/dir/sub/", "File", ".Ext"},
      {"file.tar.gz", "", "file.tar", ".gz"},
      {"NAME.", "", "NAME", "."},
      {"a/b/c", "a/b/", "c", ""},
      {"1:X", "", "1:X", ""},
      {"..", "..", "", ""},
  };
  // The directory keeps its closing slash and the extension its dot. The extension starts at the
  // last dot, so file.tar.gz gives file.tar and .gz, while a bare \"..\" counts wholly as
  // directory.
  for (const Case& c : cases) {
    path_parts p = split_file_path(c.name, 0);
    EXPECT_EQ(p.drive, "") << c.name;
    EXPECT_EQ(p.directory, c.dir) << c.name;
    EXPECT_EQ(p.name, c.stem) << c.name;
    EXPECT_EQ(p.extension, c.ext) << c.name;
  }
  // With 1 as second argument the last part is taken as a directory too, so y does not become the
  // file name.
  EXPECT_EQ(split_file_path("x/y", 1).directory, "x/y/");
  EXPECT_STREQ(join_file_name(split_file_path("a/b/c.d", 0)), "a/b/c.d");
}

TEST_F(FileNameTest, OverlongNamesAreRefused) {
  std::string ok(256, 'n');
  EXPECT_EQ(split_file_path(ok.c_str(), 0).name, ok);
  std::string bad(257, 'n');
  int error = 0;
  // A name of 256 characters passes and one of 257 does not. parse_file_path reports this through
  // error and leaves the parts empty, whereas split_file_path stops the run.
  path_parts p = parse_file_path(bad.c_str(), 0, &error);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(p.name, "");
  stops([&] { split_file_path(bad.c_str(), 0); });
  EXPECT_NE(console().find("is illegally long."), std::string::npos);
}

TEST_F(FileNameTest, CompletingAppliesDefaultsAndTheCurrentDirectory) {
  std::string cwd = platform::current_directory();
  EXPECT_EQ(std::string(complete_file_name("x", "/tmp/sub", "lis")), "/tmp/sub/x.lis");
  EXPECT_EQ(std::string(complete_file_name("x.dat", "", "lis")), cwd + "/x.dat");
  EXPECT_EQ(std::string(complete_file_name("d/../x", "", "")), cwd + "/x");
  EXPECT_EQ(std::string(change_extension("a.b.c", "LL")), "a.b.LL");
  EXPECT_EQ(std::string(change_extension("run", "")), "run.");
  EXPECT_EQ(std::string(add_missing_extension("run", "CMD")), "run.CMD");
  EXPECT_EQ(std::string(add_missing_extension("run.x", "CMD")), "run.x");
  EXPECT_EQ(std::string(file_in_directory("q/name.e", "/r")), "/r/name.e");
}

TEST_F(FileNameTest, JoinedNamesTakeTheCaseOfWhatIsOnDisk) {
  write("CHIP.POK", "x");
  std::string cwd = platform::current_directory();
  EXPECT_EQ(std::string(complete_file_name("chip.pok", "", "")), cwd + "/CHIP.POK");
  EXPECT_EQ(std::string(complete_file_name("new.pok", "", "")), cwd + "/new.pok");
}

TEST_F(FileNameTest, SearchingDirectoryLists) {
  platform::make_directory(path("one"));
  platform::make_directory(path("two"));
  write("two/rules.bb", "r");
  path_parts found;
  EXPECT_EQ(find_file_in_dirs("rules.bb", "one;two", &found), 1);
  EXPECT_EQ(found.directory, path("two") + "/");
  EXPECT_EQ(found.name + found.extension, "rules.bb");
  // A name with a directory of its own is not looked up by its last part: two/rules.bb exists, yet
  // one/rules.bb is not found through the list.
  EXPECT_EQ(find_file_in_dirs("one/rules.bb", "two", &found), 0);
  EXPECT_EQ(find_file_in_dirs("missing.bb", "one:two", &found), 0);
  platform::set_env("RT_TEST_DIRS", path("one") + ";" + path("two"));
  EXPECT_EQ(find_file_in_env_dirs("RULES.BB", "RT_TEST_DIRS", &found), 1);
  platform::unset_env("RT_TEST_DIRS");
  write("one/b.x", "b");
  const char* names[] = {"a.x", "b.x", "rules.bb"};
  // Directories take precedence over names: two is tried with all three names before one, so
  // rules.bb (number 3) wins although b.x stands earlier in the list. With two names, b.x in one
  // gives 2. Results count from 1.
  EXPECT_EQ(find_one_of_files(3, names, "two;one", 0, &found), 3);
  EXPECT_EQ(find_one_of_files(2, names, "two;one", 0, &found), 2);
}

TEST_F(FileNameTest, FileDates) {
  write("dated.txt", "12345");
  file_date_record r;
  std::snprintf(r.file_name, sizeof r.file_name, "dated.txt");
  EXPECT_EQ(get_file_date(&r), 1);
  EXPECT_EQ(r.size, 5);
  EXPECT_GT(r.date, 20000000);
  // A pattern is not expanded, although dated.txt would match it; the failure is marked by size
  // -1.
  std::snprintf(r.file_name, sizeof r.file_name, "dat*.txt");
  EXPECT_EQ(get_file_date(&r), 0);
  EXPECT_EQ(r.size, -1);
  run.log_stream = open_text_write("run.log");
  EXPECT_EQ(print_file_date("nothing.txt", "!Rules"), 0);
  EXPECT_EQ(console(), "Rules nothing.txt-------file does not exist.\n");
}

TEST_F(FileNameTest, ProgramName) {
  stops([] { get_program_name(); });
  EXPECT_NE(console().find("Attempt to get uninitialized program name."), std::string::npos);
  init_program_name();
  EXPECT_EQ(std::string(get_program_root_name()), "runtime_tests");
}

}  // namespace
