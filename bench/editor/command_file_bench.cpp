// Runs a command file of 1,000,000 plain command lines through the headless
// editor (the command pump, scanner, dispatcher and journal, as a checker's or
// extractor's result file goes through them) and reports lines per second.
//   editor_command_file_bench [lines]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "editor/command/mcad.h"
#include "platform/ui/console.h"

int main(int argc, char** argv) {
  long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("tavo-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The editor's home with its AUXIL directory (without TAVO_HOME it would be
  // the program's own directory).
  fs::create_directories(dir / "home" / "AUXIL");
  ::setenv("TAVO_HOME", (dir / "home").c_str(), 1);
  {
    FILE* f = std::fopen((dir / "RUN.CMD").c_str(), "wb");
    std::fprintf(f, "GLOBAL #N=\"0\"\n");
    // The mix of a result file: assignments, journaled text lines, comments
    // and empty lines.
    for (long i = 0; i < lines - 1; ++i) {
      switch (i % 4) {
        case 0: std::fprintf(f, "#N=\"%ld\"\n", i); break;
        case 1: std::fprintf(f, "$ error figure %ld on layer 12 at (%ld.5, -%ld.25)\n", i, i % 9973, i % 101); break;
        case 2: std::fprintf(f, "! rule 4.1 width %ld\n", i); break;
        default: std::fprintf(f, "\n"); break;
      }
    }
    std::fclose(f);
  }
  fs::current_path(dir);
  std::string out;
  platform::ui::set_backend(platform::ui::make_headless_backend(platform::ui::script_lines({}),
                                                                std::tmpfile(), nullptr));
  const char* args[] = {"tavo32", "TOP", "BATCH=ON", "EXIT=RUN.CMD"};
  auto t0 = std::chrono::steady_clock::now();
  int code = editor::tavo32_main(4, const_cast<char**>(args));
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::error_code ec;
  auto log = fs::file_size(dir / "TOP.LOG", ec);
  if (ec) log = 0;
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  std::printf("editor command file: %ld lines in %.3f s = %.0f lines/s (exit %d, journal %ju bytes)\n",
              lines, s, lines / s, code, static_cast<uintmax_t>(log));
  return code == 0 ? 0 : 1;
}
