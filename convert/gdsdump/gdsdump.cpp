// GDSDUMP: prints a GDSII Stream file as readable text, one record a line,
// into NAME.DMP in the current directory; a window of file positions, the
// tail of the file or only the structure headers can be chosen, and a damaged
// record is followed by the bytes around it in hexadecimal.
#include "convert/gdsdump/gdsdump.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "convert/common/stream.h"
#include "formats/bytes.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "tools/common/console.h"
#include "tools/common/fileutil.h"

namespace {

const char kUsage[] =
    "\nUsage:   GDSDUMP [[path\\]file_name] [/h] [/p:pos0[:pos1] | /t[:n]] [/s]\n"
    "   path         Directory containing the stream (input) file. Defaults\n"
    "                to the current directory.  The .DMP (output) file is\n"
    "                always written in the current directory.\n"
    "   /h           Print this message and exit.\n"
    "   /p:pos0      Dump a 4 Kbyte window centered at file position pos0.\n"
    "   /p:pos0:pos1 Dump a window starting from file position pos0 and ending\n"
    "                at file position pos1.\n"
    "   /t:n         Dump the last n bytes (tail) of the stream file.\n"
    "   /t           Dump the last 4096 bytes of the stream file.\n"
    "   /s           Only dump BGNSTR, STRNAME and ENDSTR records.  Useful for\n"
    "                finding the file positions of structure definitions.\n";

// Positions are 64-bit: a window may lie anywhere in a file of any size.
constexpr int64_t kMaxPosition = 999999999999999LL;

// The dump file, written through one routine that keeps the column.
struct DumpWriter {
  // Borrowed, not owned: the file object lives in gdsdump_main and must outlast the writer.
  platform::AtomicFile* file;
  std::string name;
  int column = 0;

  // Takes one piece of text and never splits it. A piece that would carry the line past column 78
  // moves whole to a new line indented by two: at column 75 a piece of 9 characters would end at
  // 84, so it goes to the next line and leaves the column at 11. A piece that begins with a line
  // end skips the test.
  void put(const std::string& text) {
    if (text.empty()) return;
    if (text[0] != '\n') {
      size_t len = text.size() - (text.back() == '\n' ? 1 : 0);
      if (column > 0 && column + int(len) > 78) {
        write("\n  ");
        column = 2;
      }
    }
    write(text);
    // Only the text after the last line end counts: a heading of 11 characters whose line end
    // comes first leaves the column at 10.
    size_t nl = text.rfind('\n');
    column = nl == std::string::npos ? column + int(text.size()) : int(text.size() - nl - 1);
  }
  // A failed write leaves by exception with exit code 10. gdsdump_main catches FormatError around
  // its loop, not this one, so commit() is not reached.
  void write(std::string_view s) {
    if (!file->write(s)) {
      std::printf("Error writing to file %s\n", name.c_str());
      std::printf("System reports: %s\n", std::strerror(errno));
      throw platform::ProgramExit(10);
    }
  }
};

// Reads the value of /p: pos0, and pos1 after a second ':'.
void parse_window(const std::string& word, size_t pos, int64_t& p0, int64_t& p1) {
  // The caller passes pos as the index just after the flag letter, so the character before it is
  // the letter the messages repeat.
  char l = word[pos - 1];
  // Reads digits from pos and moves pos past them; lo is the smallest value accepted. The code
  // after each usage_exit call counts on that call not returning.
  auto digits = [&](int64_t lo, bool second) -> int64_t {
    if (pos >= word.size() || word[pos] < '0' || word[pos] > '9') {
      if (second) tools::usage_exit("Error in /%c:%" PRId64 ":nn flag -- nn missing", l, p0);
      tools::usage_exit("Error in /%c:nn flag -- nn missing", l);
    }
    int64_t v = 0;
    while (pos < word.size() && word[pos] >= '0' && word[pos] <= '9') {
      v = v * 10 + (word[pos++] - '0');
      // Stopping at the first value past the limit keeps v below 10^16, so a long row of digits
      // cannot overflow 64 bits.
      if (v > kMaxPosition) break;
    }
    if (v < lo || v > kMaxPosition) {
      if (second)
        tools::usage_exit("Error in /%c:%" PRId64 ":nn flag -- nn out of range [%" PRId64 ":%" PRId64 "]", l, p0,
                          p0, kMaxPosition);
      tools::usage_exit("Error in /%c:nn flag -- nn out of range [%d:%" PRId64 "]", l, 0, kMaxPosition);
    }
    return v;
  };
  if (pos >= word.size() || word[pos] == '/') tools::usage_exit("Error in /%c:nn flag -- :nn missing", l);
  if (word[pos] == ':' || word[pos] == '=') ++pos;
  p0 = digits(0, false);
  if (pos >= word.size()) {
    // With one position, p1 is worked out first because the next line overwrites p0. 5000 gives
    // 2952 to 7048; 100 gives a start of -1948, which the signed comparison in the main loop
    // accepts as before the file.
    p1 = p0 + 2048;
    p0 = p0 - 2048;
    return;
  }
  if (word[pos] != ':') tools::usage_exit("Invalid character '%c' ':' in /%c:%" PRId64 ":nn flag", word[pos], l, p0);
  ++pos;
  // Passing p0 as the lower bound keeps the window from ending before it starts.
  p1 = digits(p0, true);
  if (pos < word.size()) tools::usage_exit("Invalid character '%c' ':' in /%c:%" PRId64 ":nn flag", word[pos], l, p0);
}

// The bytes around a damaged record, twenty a line in four groups of five.
void hex_dump(DumpWriter& out, formats::FileReader& in, uint64_t at) {
  // Rounds down to a multiple of twenty and shows up to ten lines before it and ten from it on.
  // Position 1234 gives base 1220 and the range 1020 to 1420; position 50 gives base 40 and the
  // range 0 to 240.
  uint64_t base = at / 20 * 20;
  uint64_t from = base > 200 ? base - 200 : 0;
  uint64_t to = base + 200;
  // The bytes shown, read at once.
  uint64_t end = std::min(to, in.size());
  std::vector<uint8_t> bytes(end > from ? size_t(end - from) : 0);
  if (!bytes.empty()) in.read_at(from, bytes.data(), bytes.size());
  static const char kHex[] = "0123456789abcdef";
  for (uint64_t line = from; line < to; line += 20) {
    // With positions of up to six digits the heading takes 10 columns and the four groups 17 each,
    // 78 together, which is just what put() lets through without wrapping.
    out.put(tools::format("\n[%6" PRIu64 "]  ", line));
    for (int g = 0; g < 4; ++g) {
      std::string group;
      for (int k = 0; k < 5; ++k) {
        uint64_t p = line + uint64_t(g * 5 + k);
        // Past the end of the file the unfinished group is closed with EOF and the dump stops, so
        // bytes is never indexed beyond what was read.
        if (p >= in.size()) {
          group += " EOF";
          out.put(group);
          out.put("\n");
          return;
        }
        uint8_t b = bytes[size_t(p - from)];
        group += kHex[b >> 4];
        group += kHex[b & 15];
        group += ' ';
      }
      group += "  ";
      out.put(group);
    }
  }
  out.put("\n");
}

// Prints the payload by the data type the record itself declares. Values go to put() one at a time
// so that lines break between values, not inside them.
void dump_data(DumpWriter& out, const convert::RawRecord& r) {
  size_t n = r.size();
  switch (r.data_type) {
    case convert::kBitArray:
      for (size_t i = 0; i + 2 <= n; i += 2) {
        uint16_t w = formats::load_u16be(r.data + i);
        std::string bits;
        for (int b = 15; b >= 0; --b) bits += (w >> b) & 1 ? '1' : '0';
        out.put(bits);
      }
      break;
    case convert::kInt2:
      for (size_t i = 0; i < n / 2; ++i) out.put(tools::format("%d  ", r.i16(i)));
      break;
    case convert::kInt4: {
      size_t count = n / 4;
      if (r.type == convert::XY) {
        size_t i = 0;
        for (; i + 1 < count; i += 2) out.put(tools::format("(%d, %d) ", r.i32(i), r.i32(i + 1)));
        // An odd count leaves an x without its y; asterisks stand in for the missing number.
        if (i < count) out.put(tools::format("%d, ********)  ", r.i32(i)));
      } else {
        for (size_t i = 0; i < count; ++i) out.put(tools::format("%d  ", r.i32(i)));
      }
      break;
    }
    case convert::kReal4:
      // Four-byte reals are not decoded; each one only leaves a mark that shows it was there.
      for (size_t i = 0; i < n / 4; ++i) out.put("????");
      break;
    case convert::kReal8:
      for (size_t i = 0; i < n / 8; ++i) out.put(tools::format("%.8e  ", r.real8(i)));
      break;
    case convert::kAscii: {
      std::string s;
      for (size_t i = 0; i < n; ++i) {
        // Bytes outside 32 to 126 become a backslash and their hex value, so byte 10 prints as \a
        // and a zero byte as \0. No raw line end can then upset the layout or the column count.
        uint8_t c = r.data[i];
        s += c >= 32 && c <= 126 ? std::string(1, char(c)) : tools::format("\\%x", c);
      }
      out.put(s);
      break;
    }
    default:
      break;
  }
}

}  // namespace

int gdsdump_main(int argc, char** argv) {
  tools::reset_console();
  tools::console().usage = kUsage;
  tools::console().nn_missing = "Error in /%c:nn flag -- nn missing";
  std::printf("\nGDSDUMP (Stream Format Dump) version 4.05\n");

  bool window = false, structures_only = false, tail = false;
  int64_t p0 = 0, p1 = 0, tail_bytes = 0;
  tools::CommandWords words = tools::split_command_line(argc, argv, "hpts");
  for (const tools::FlagWord& f : words.flags) {
    size_t pos = f.value_pos;
    // Setting bit 0x20 folds the letter to lower case, so /P and /p are the same flag.
    switch (f.letter | 0x20) {
      case 'h':
        tools::usage_exit("^GDSDUMP creates an ASCII dump of a binary stream file");
      case 'p':
        parse_window(f.word, pos, p0, p1);
        window = true;
        // /p and /t cancel each other: the one given last decides the window.
        tail = false;
        break;
      case 't':
        tail_bytes = tools::parse_flag_value(f.word, pos, 64, 1073741824, 4096);
        tail = true;
        window = false;
        break;
      case 's':
        if (pos < f.word.size()) tools::usage_exit("^Invalid option flag: %s ", f.word.c_str());
        structures_only = true;
        break;
      default:
        tools::usage_exit("^Invalid option flag: /%c ", f.letter);
    }
  }
  if (words.names.size() > 1) tools::usage_exit("^Too many file names: %s\n", words.names[1].c_str());
  if (window) std::printf("fpos0=%" PRId64 "  fpos1=%" PRId64 "\n", p0, p1);

  std::string input;
  formats::FileReader in;
  if (words.names.empty()) {
    // The prompt is used for the name it leaves in input; its handle is closed at once because the
    // reader below opens the file again by name.
    FILE* f = tools::prompt_open_file("Enter Stream file name: ", input, ".SF", false, "rb");
    std::fclose(f);
  } else {
    input = tools::default_extension(words.names[0], ".SF");
  }
  // A directory opens for reading here but holds no records.
  if (!in.open(input) || tools::is_directory(platform::resolve_existing(input).value_or(input))) {
    std::printf("Could not open file %s\n", input.c_str());
    return 10;
  }
  std::string dump_name = platform::stem_of(input);
  tools::to_upper_case(dump_name);
  dump_name += ".DMP";
  platform::AtomicFile file;
  if (!file.open(dump_name, false)) {
    std::printf("Fatal error -- Could not open file %s\n", dump_name.c_str());
    return 10;
  }
  std::printf("Output will be written to %s\n", dump_name.c_str());
  DumpWriter out{&file, dump_name};

  uint64_t size = in.size();
  if (tail) {
    // For a file of 10000 bytes and a tail of 4096 the window is 5904 to 10001. The end lies past
    // every position, so the loop stops at the end of the file. A file shorter than the tail gives
    // a negative start and is dumped whole.
    p0 = int64_t(size) - tail_bytes;
    p1 = int64_t(size) + 1;
    window = true;
  }
  uint64_t hundredth = size >= 10000000 ? size / 100 : 0;
  int percent = -1;
  // A record length is a 16-bit number, at most 65535, so any payload fits without a further
  // check.
  std::vector<uint8_t> data(65536);
  // A damaged record is shown with the bytes around it, and the run then
  // fails: what follows it was not dumped.
  bool damaged = false;
  try {
  // Records are walked from the start of the file even for a window or a tail, because only the
  // length of one record tells where the next begins. Damage is reported even before the window.
  for (;;) {
    uint64_t pos = in.pos();
    // A record that starts exactly at p1 still belongs to the window.
    if (window && int64_t(pos) > p1) break;
    int pc = size == 0 ? 100 : hundredth ? int(pos / hundredth) : int(pos * 100 / size);
    if (pc > percent) {
      percent = pc;
      std::printf("%3d%% complete\r", pc);
    }
    if (in.remaining() == 0) {
      std::printf("End of File        \n");
      break;
    }
    bool show = !window || int64_t(pos) >= p0;
    if (in.remaining() < 4) {
      std::printf("Unexpected end of file");
      hex_dump(out, in, pos);
      damaged = true;
      break;
    }
    uint8_t head[4];
    in.read(head, 4);
    convert::RawRecord r;
    r.pos = pos;
    r.length = formats::load_u16be(head);
    r.type = head[2];
    r.data_type = head[3];
    // A zero length ends the dump without counting as damage. The test must come before the length
    // check below, which would reject it.
    if (r.length == 0) {
      if (show) out.put(tools::format("[%6" PRIu64 ":        NULL]  ", pos));
      std::printf("Null record        \n");
      break;
    }
    if (r.type >= convert::kRecordTypes) {
      std::printf("invalid record type=%d at %" PRIu64 "\n", r.type, pos);
      out.put(tools::format("****** invalid record type=%d at %" PRIu64 " ******\n", r.type, pos));
      hex_dump(out, in, pos);
      damaged = true;
      break;
    }
    // The length includes the four header bytes and must be even: 2 and 7 are both refused.
    if (r.length < 4 || (r.length & 1)) {
      std::printf("invalid record length=%d at %" PRIu64 "\n", r.length, pos);
      out.put(tools::format("****** invalid record length=%d at %" PRIu64 " ******\n", r.length, pos));
      hex_dump(out, in, pos);
      damaged = true;
      break;
    }
    if (in.remaining() < r.size()) {
      std::printf("Unexpected end of file");
      hex_dump(out, in, pos);
      damaged = true;
      break;
    }
    in.read(data.data(), r.size());
    r.data = data.data();
    // Relies on BGNSTR, STRNAME and ENDSTR having consecutive type numbers. The payload has been
    // read by now, so a hidden record leaves the reader at the next one.
    if (structures_only && (r.type < convert::BGNSTR || r.type > convert::ENDSTR)) show = false;
    if (!show) continue;
    const char* name = r.type == convert::RESERVED ? "NOT_USED" : convert::record_name(r.type);
    out.put(tools::format("[%6" PRIu64 ":%12s]  ", pos, name));
    dump_data(out, r);
    out.put("\n");
  }
  } catch (const formats::FormatError&) {
    // The file failed under the reader (it shrank, or the device failed).
    std::printf("\nError reading file %s\n", input.c_str());
    return 10;
  }
  std::fflush(stdout);
  // Also reached after a damaged record, so the hexadecimal bytes get into the dump file; the
  // damage then shows in the exit code.
  if (!file.commit()) {
    std::printf("Error writing to file %s\n", dump_name.c_str());
    std::printf("System reports: %s\n", std::strerror(errno));
    return 10;
  }
  return damaged ? 10 : 0;
}
