// RASTOUT: renders a plot vector file (or a packed design file) band by band
// for a printer, a plotter or a bitmap file.  This is the run: the command
// line and environment, the banner, the plot file, the plotter check, the
// output choice (an opened device, or a .DOT or .BMP file beside the plot
// file), the phases, the summary, the device memory file and the exit codes.
#include "plot/rastout/run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cmdquote.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "platform/sysinfo.h"
#include "plot/rastout/colors.h"
#include "plot/rastout/files.h"
#include "plot/rastout/font.h"
#include "plot/rastout/header.h"
#include "plot/rastout/memplan.h"
#include "plot/rastout/passes.h"
#include "plot/rastout/prims.h"
#include "plot/rastout/rastout.h"
#include "plot/rastout/stream.h"
#include "plot/rastout/tables.h"
#include "plot/rastout/writers.h"
#include "tools/common/console.h"

namespace rastout {

RunState run;
void reset_run() { run = RunState{}; }

namespace {

constexpr int kVersionMajor = 4;
constexpr int kVersionMinor = 27;

const char kUsage[] =
    "\n"
    "Usage: RASTOUT [[path/]vec_file_name [device_name]] [/d] [/h] [/m:meg]...\n"
    "           ...[/r[:dpi]]\n"
    "\n"
    "   path         Directory containing .VEC file -- defaults to current directory\n"
    "   device_name  Printer device or named pipe (Examples: /dev/usb/lp0, or a\n"
    "                pipe made with mkfifo that `lp -o raw' reads)\n"
    "   /d           Prompt user for output device name (useful in scripts).\n"
    "                Has no effect if device_name is already specified.\n"
    "   /h           Print this message and exit.\n"
    "   /i           Indicates program was spawned by TAVO.\n"
    "   /m:meg       Use up to meg M-bytes of RAM -- defaults to 64.\n"
    "   /r[:dpi]     Set plotter resolution to dpi dots per inch.\n"
    "                If dpi is not specified you will prompted for it.\n"
    "                Plot will be garbled if you use an unsupported value.\n"
    "\n"
    "                If a device name is not specified, the output is written to\n"
    "                the file [path/]vec_file_name.DOT.  If a device_name is\n"
    "                specified the plot is sent directly to the device and no\n"
    "                output file is created.\n"
    "\n"
    "Example: RASTOUT topcell /dev/usb/lp0 /m:32\n";

// A message that begins with '^' is followed by the usage text.
[[noreturn]] void usage_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void usage_error(const char* fmt, ...) {
  bool usage = fmt[0] == '^';
  if (usage) ++fmt;
  va_list ap;
  va_start(ap, fmt);
  std::string msg = tools::vformat(fmt, ap);
  va_end(ap);
  if (!msg.empty()) std::fprintf(stderr, "%s\n", msg.c_str());
  std::fflush(stderr);
  if (usage) std::fputs(kUsage, stdout);
  std::fflush(stdout);
  throw platform::ProgramExit(10);
}

// The value of a flag whose letter stands at word[pos - 1]; pos moves past it.
long flag_value(const std::string& word, size_t& pos, long minimum, long maximum, long dflt) {
  char letter = word[pos - 1];
  auto at_end = [&](size_t i) { return i >= word.size() || word[i] == '/'; };
  if (at_end(pos)) {
    if (minimum <= dflt && dflt <= maximum) return dflt;
    usage_error("Error in /%c:nn flag -- :nn missing", letter);
  }
  char c = word[pos];
  if (c != ':' && c != '=' && !(c >= '0' && c <= '9')) usage_error("Missing ':' in /%c:nn flag", letter);
  if (c == ':' || c == '=') ++pos;
  if (pos >= word.size() || word[pos] < '0' || word[pos] > '9')
    usage_error("Error in /%c:nn flag -- nn (line count) missing", letter);
  long v = 0;
  while (pos < word.size() && word[pos] >= '0' && word[pos] <= '9') {
    v = v * 10 + (word[pos++] - '0');
    if (v > maximum) usage_error("Error in /%c:nn flag -- nn out of range [%ld:%ld]", letter, minimum, maximum);
  }
  if (v < minimum) usage_error("Error in /%c:nn flag -- nn out of range [%ld:%ld]", letter, minimum, maximum);
  if (!at_end(pos)) usage_error("Invalid character '%c' ':' in /%c:nn flag", word[pos], letter);
  return v;
}

// The flags of one flag word: "-d", "-m:32", "/r", or several joined by '/'.
void parse_flag_word(const std::string& word) {
  size_t pos = 1;
  while (pos < word.size()) {
    char letter = word[pos++];
    switch (letter | 0x20) {
      case 'd': run.prompt_device = true; break;
      case 'h':
        std::fputs(kUsage, stdout);
        std::fflush(stdout);
        throw platform::ProgramExit(10);
      case 'i': run.spawned = true; break;
      case 'm': run.memory_mb = flag_value(word, pos, 2, 2000, 0); break;
      case 'r': run.resolution = int(flag_value(word, pos, 0, 720, 0)); break;
      default: usage_error("^Invalid option flag: /%c ", letter);
    }
    while (pos < word.size() && word[pos] != '/') ++pos;
    if (pos < word.size()) ++pos;  // the '/' that starts the next flag
  }
}

void wait_before_close() {
  std::printf("\n");
  bool watched = platform::stdout_is_terminal();
  for (int n = 20; n >= 1; --n) {
    std::printf("Plot complete -- This window will wait %d %s before closing.  \r", n, n == 1 ? "second" : "seconds");
    std::fflush(stdout);
    // The wait is for someone reading the window; without one it is skipped.
    if (watched) ::sleep(1);
  }
  std::printf("\n");
  std::fflush(stdout);
}

void debug_os_lines() {
  struct utsname u {};
  ::uname(&u);
  int major = 0, minor = 0, build = 0;
  std::sscanf(u.release, "%d.%d.%d", &major, &minor, &build);
  std::printf("dwOSVersionInfoSize=%d\n", 148);
  std::printf("dwMajorVersion=%d\n", major);
  std::printf("dwMinorVersion=%d\n", minor);
  std::printf(" dwBuildNumber=%d\n", build);
  std::printf(" dwPlatformId=%d\n", 2);
  std::printf(" szCSDVersion=%s\n", "");
  std::printf("win_nt=%d  win_2k=%d  win_xp=%d  dwPlatformId=%d  VER_PLATFORM_WIN32_NT=%d\n", 1,
              major == 5 && minor == 0, major == 5 && minor == 1, 2, 2);
  std::printf("os_info=%s\n\n", "");
}

enum class DeviceOpen { kDevice, kNotDevice, kBusy, kFailed };

// Opens an existing device for writing, alone: a character device or a pipe.
DeviceOpen open_device(const std::string& name, int* error) {
  int fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    // A pipe nobody reads yet, or a device another program holds.
    return (errno == ENXIO || errno == EBUSY || errno == EAGAIN) ? DeviceOpen::kBusy : DeviceOpen::kFailed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    ::close(fd);
    return DeviceOpen::kNotDevice;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = errno;
    ::close(fd);
    return DeviceOpen::kBusy;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  run.device_fd = fd;
  run.device = true;
  return DeviceOpen::kDevice;
}

void open_named_device() {
  for (int waited = 0;; waited += 2) {
    int error = 0;
    switch (open_device(run.device_name, &error)) {
      case DeviceOpen::kDevice: return;
      case DeviceOpen::kNotDevice: fatal("%s not recognized as a device", run.device_name.c_str());
      case DeviceOpen::kBusy:
        std::printf("Device busy.  Wait so far %d seconds.  Press <Ctrl-C> to exit.\r", waited);
        std::fflush(stdout);
        ::sleep(2);
        break;
      case DeviceOpen::kFailed:
        fatal("Could not open device %s\nSystem reports: %s\n", run.device_name.c_str(), std::strerror(error));
    }
  }
}

void prompt_for_device() {
  for (;;) {
    std::printf(
        "You are about to be prompted to 'Enter output device name:'\n"
        "You can respond with\n"
        "   a printer device       (Example: /dev/usb/lp0)\n"
        "   or a named pipe        (Example: a FIFO that `lp -o raw' reads)\n"
        "   or by just typing <Enter> to plot to file %s\n\n",
        run.output_name.c_str());
    std::printf("Enter output device name: ");
    std::string line;
    if (!read_console_line(line, 99)) exit_at_end_of_input();
    std::string name = clean_name(line);
    if (name.empty()) {
      std::printf("\n");
      return;
    }
    run.device_name = name;
    int error = 0;
    switch (open_device(name, &error)) {
      case DeviceOpen::kDevice: std::printf("\n"); return;
      case DeviceOpen::kNotDevice: std::printf("%s not recognized as a device\n\n", name.c_str()); break;
      case DeviceOpen::kBusy:
      case DeviceOpen::kFailed:
        std::printf("Could not open device %s\nSystem reports: %s\n", name.c_str(), std::strerror(error));
        break;
    }
    run.device_name.clear();
    std::printf("-- Try again or type <Ctrl>-C to exit.\n\n\a");
  }
}

// Whether a plotter name can stand as a file name inside the settings
// directory: the name comes from the plot file, so it may not lead out of it.
bool plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 32 || u == 127) return false;
  }
  return true;
}

void save_plot_device(const std::string& plotter, const std::string& device) {
  auto home = platform::get_env("TAVO_HOME");
  if (plotter.empty() || !home) return;
  std::string dir;
  size_t i = 0;
  while (i < home->size() && ((*home)[i] == ' ' || (*home)[i] == '\t')) ++i;
  for (; i < home->size() && (*home)[i] != ';' && (*home)[i] != ':'; ++i)
    if ((*home)[i] != '"') dir += (*home)[i];
  while (!dir.empty() && (dir.back() == ' ' || dir.back() == '\t')) dir.pop_back();
  dir = platform::normalize_separators(dir);
  if (dir.empty()) return;
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!plain_file_name(plotter)) {
    std::printf("Device not remembered: plotter name %s is not a file name\n", plotter.c_str());
    return;
  }
  // The settings directory is the one the editor keeps under its home
  // ("SETTINGS" as it makes it), found without regard to case, and an
  // earlier memory file of the plotter is replaced whatever the case of its
  // name; only where neither exists are the names formed here used.
  std::string settings = dir + "/settings";
  if (auto found = platform::resolve_existing(settings); found && platform::is_directory(*found))
    settings = *found;
  std::string name = settings + "/" + plotter + ".cmd";
  if (auto found = platform::resolve_existing(name); found && !platform::is_directory(*found)) name = *found;
  int slot = xfopen(name, "s0wt", fatal_file_error);
  std::string line = "global #rastout.dev = " + platform::quote_command_text(device) + "\n";
  xfwrite(line.data(), int64_t(line.size()), slot, fatal_file_error);
  xfclose(slot, fatal_file_error);
}

std::string command_line(int argc, char** argv) {
  std::string s;
  for (int i = 0; i < argc; ++i) {
    if (i) s += ' ';
    s += argv[i];
  }
  return s;
}

int run_rastout(int argc, char** argv) {
  run.start_ms = platform::clock_ms();
  std::printf("\nRASTOUT version %d.%02d\n\n", kVersionMajor, kVersionMinor);
  if (auto d = platform::get_env("QZ_DEBUG")) run.debug_level = std::atoi(d->c_str());
  run.debug = run.debug_level != 0;
  if (run.debug) debug_os_lines();

  tools::CommandWords words = tools::split_command_line(argc, argv, "dhimr");
  for (const tools::FlagWord& f : words.flags) parse_flag_word(f.word);
  if (run.spawned) {
    std::printf("%s\n\n", command_line(argc, argv).c_str());
    run.wait_at_exit = true;
  }
  if (words.names.size() > 2) usage_error("^Too many parameters");

  std::string asked;
  if (!words.names.empty()) {
    asked = force_extension(words.names[0], ".VEC");
    run.plot_slot = xfopen(asked, "s0rb", fatal_file_error);
  } else {
    run.plot_slot = prompt_open("Enter plot file name: ", ".VEC", true, "s0rb", &asked);
  }
  // The name as it stands on disk, so that the output takes its case.
  run.plot_name = platform::resolve_existing(asked).value_or(asked);
  std::setvbuf(slot_stream(run.plot_slot), nullptr, _IOFBF, 2048);
  if (words.names.size() > 1) run.device_name = words.names[1];

  read_vec_header();

  int type = plot.plotter_type;
  if (type > kMaxPlotterType) fatal("Unsupported plotter type: %d\n", type);
  if (kPlotterSupport[type].plotter_class == kUnsupported) {
    if (type == 3) fatal("PDF file obsolete");
    fatal("Unsupported plotter type: %s[%d]\n", kPlotterSupport[type].name, type);
  }
  run.close_at_exit = true;
  // The editor asks for one page of a bitmap (a plot larger than the page
  // gets more of them below), and a pixel is at most a 4 x 4 cell.
  if (run.bitmap && (plot.nx != 1 || plot.ny != 1))
    fatal("%s uses bitmap output which requires NX=1 and NY=1", kPlotterSupport[type].name);
  if (plot.colour && plot.pixel_mult > 4) fatal("Unsupported pixel multiplier: %d", plot.pixel_mult);
  check_plot_geometry();
  cover_plot_with_pages();

  run.output_name = platform::replace_extension(run.plot_name, run.bitmap ? "BMP" : "DOT");
  if (!run.bitmap) {
    if (!run.device_name.empty())
      open_named_device();
    else if (run.prompt_device)
      prompt_for_device();
  }

  read_pattern_table();
  read_layer_table();

  if (!run.device) {
    run.out_slot = xfopen(run.output_name, "wb", fatal_file_error);
    std::setvbuf(slot_stream(run.out_slot), nullptr, _IOFBF, 8192);
  }

  alloc_instance_stacks();
  plan_band_memory();
  alloc_block_cache();

  if (run.debug) {
    dump_pak_header();
    dump_cell_table();
    dump_layer_patterns();
  }

  plot_passes(2);
  if (run.debug && platform::get_env("NO_PLOT")) throw platform::ProgramExit(10);
  if (passes.band_total == 0) fatal("Nothing to plot: the plot is %d x %d dots", plot.lx_plot_dots, plot.ly_plot_dots);
  plot_passes(1);

  if (!run.device) xfclose(run.out_slot, fatal_file_error);
  int seconds = int((platform::clock_ms() - run.start_ms) / 1000);
  std::printf("Elapsed time: %d Seconds\n\n", seconds);
  if (!run.device) {
    std::printf("Output written to: %s\n", run.output_name.c_str());
    if (!run.bitmap) {
      std::printf("Send this file to your printer/plotter unchanged, with cat or lp -o raw.\n");
      std::printf("Example: cat %s > /dev/usb/lp0\n", run.output_name.c_str());
    }
  }

  xfclose(run.plot_slot, fatal_file_error);
  if (run.device && run.spawned) {
    std::printf("Deleting %s\n", run.plot_name.c_str());
    platform::remove_file(run.plot_name);
    save_plot_device(plot.plotter_name, run.device_name);
  }
  return 0;
}

}  // namespace

void close_plot_device() {
  if (run.device && run.device_fd >= 0) ::close(run.device_fd);
  run.device_fd = -1;
  run.device = false;
}

void reset_rastout() {
  reset_run();
  reset_files();
  reset_plot();
  reset_tables();
  reset_stream();
  reset_memplan();
  reset_prims();
  reset_passes();
  reset_colors();
  reset_writers();
  reset_font();
}

}  // namespace rastout

int rastout_main(int argc, char** argv) {
  using namespace rastout;
  reset_rastout();
  int code = 0;
  try {
    code = run_rastout(argc, argv);
  } catch (const platform::ProgramExit& e) {
    code = e.code;
  } catch (const std::bad_alloc&) {
    std::printf("Insufficient memory\n");
    code = 10;
  }
  std::fflush(stdout);
  // Exit routines: an output not finished is dropped, the device closed, and
  // a window the editor opened waits before it closes.
  discard_open_outputs();
  if (run.close_at_exit) close_plot_device();
  if (run.wait_at_exit) wait_before_close();
  reset_files();
  return code;
}
