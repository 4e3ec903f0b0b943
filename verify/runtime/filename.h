// File names and paths.  Names are split into directory, name and extension,
// joined into full paths, completed with a default directory and extension,
// made absolute against the current directory (".." folded), given new
// extensions, and looked up in lists of directories.
//
// Names follow the house rules: '/' separates directories and a '\' is read
// as '/'; there are no drive letters (the drive part is always empty); case is
// kept as given, and a joined name that exists on disk only in another case is
// returned as it is spelled on disk.  Joined names are returned in a ring of
// 20 buffers: a returned name stays valid for 19 further joins.
#pragma once

#include <cstdint>
#include <string>

namespace runtime {

constexpr int kMaxFileName = 256;

struct path_parts {
  std::string drive;      // always empty here
  std::string directory;  // ends with '/' when not empty (except a directory ending in "..")
  std::string name;
  std::string extension;  // begins with '.' when not empty
};

struct file_date_record {
  char file_name[258] = {};  // set by the caller
  char date_text[80] = {};
  int32_t date = 0;          // yyyymmdd
  int32_t seconds = 0;       // seconds of the day
  int32_t size = 0;          // bytes; -1 when absent
};

// error: when not null, an error sets *error = 1, is printed and gives cleared
// parts; otherwise the run stops with the message.
path_parts parse_file_path(const char* file_name, int all_directory, int* error);
path_parts split_file_path(const char* file_name, int all_directory);
const char* join_file_name(const path_parts& parts);

path_parts make_path_absolute(const path_parts& parts);
path_parts make_directory_path(const char* directory);
const char* join_full_path(const path_parts& parts);
const char* get_full_directory_name(const char* directory);
path_parts complete_file_path(const char* file_name, const char* default_directory,
                              const char* default_extension);
const char* complete_file_name(const char* file_name, const char* default_directory,
                               const char* default_extension);
const char* change_extension(const char* file_name, const char* extension);
const char* add_missing_extension(const char* file_name, const char* extension);
// The name with the blanks and tabs of its last part (the file's own name)
// removed; the directories keep theirs ("my dir/A B.CMD" gives
// "my dir/AB.CMD").  From the ring.
const char* strip_name_blanks(const char* file_name);
const char* file_in_directory(const char* file_name, const char* directory);

int find_file_in_dirs(const char* file_name, const char* directory_list, path_parts* found);
int find_file_in_env_dirs(const char* file_name, const char* variable, path_parts* found);
int find_one_of_files(int count, const char* const* names, const char* directory_list,
                      int always_search, path_parts* found);

int get_file_date(file_date_record* record);
int print_file_date(const char* file_name, const char* label);

void init_program_name();
const char* get_program_name();
const char* get_program_root_name();
const char* get_program_directory();

// The name of an existing file as it is spelled on disk (case-blind lookup),
// or the name itself when no file matches.
std::string real_file_name(const std::string& name);

void reset_filename();

}  // namespace runtime
