// PATCOMP: compiles a text source of fill patterns into the stipple file the
// editor loads.  A pattern is "#nn" followed by rows of cells ('1' or 'X'
// set, '0' or '.' clear); rows and columns repeat to fill the 24 x 24 tile,
// so a pattern has 1, 2, 3, 4, 6, 8, 12 or 24 rows of as many cells.  The
// stipple file is written only when the source has no error.
#include "tools/patcomp/patcomp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/stipfile.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "tools/common/console.h"
#include "tools/common/fileutil.h"
#include "tools/common/outdir.h"

namespace {

namespace sf = formats::stipfile;

constexpr double kVersion = 4.01;
constexpr int kMaxErrors = 10;

// The test for n > 0 comes first, which keeps zero out of the modulo.
bool divides_tile(int n) { return n > 0 && sf::kTile % n == 0; }

// Holds the state of one compilation. Feed every source line to line() in order, then call
// end_pattern() once for the last pattern. Errors are counted and reading goes on, so out is fit
// for writing only if errors is still 0 at the end.
struct Compiler {
  sf::StippleFile out;
  int errors = 0;
  // The pattern being read.
  bool in_pattern = false;
  // While it is -1 the rows are still read and checked, but end_pattern() stores no tile.
  int number = -1;        // -1: not a valid pattern number
  int width = -1;         // cells of its first row
  std::vector<uint32_t> rows;
  int last_line = 0;      // its last line, for errors found at its end
  std::string last_text;

  // Prints the first ten errors in full; the eleventh prints only the abort message and leaves
  // through ProgramExit with code 10. Pattern and row are named only while a pattern with a valid
  // number is open.
  void error(const std::string& msg, int line_no, const std::string& line, int row) {
    if (++errors > kMaxErrors) {
      std::printf("Too many errors -- task aborted\n\a");
      std::fflush(stdout);
      throw platform::ProgramExit(10);
    }
    std::printf("\n***** Pattern error: %s *****\n", msg.c_str());
    if (in_pattern && number >= 0) {
      std::printf("Line %d (pattern %d  row %d):\n", line_no, number, row);
      std::printf("   %s\n", line.c_str());
    } else {
      std::printf("Line %d: %s\n", line_no, line.c_str());
    }
  }

  void end_pattern() {
    if (!in_pattern) return;
    int n = int(rows.size());
    // Zero rows also fail here, as when one "#nn" directly follows another. The stars inside the
    // message close one banner line and open the next, since error() puts stars only around the
    // whole text.
    if (!divides_tile(n))
      error(tools::format("Pattern has %d rows. *****\n***** Patterns must have 1, 2, 3, 4, 6, 8, 12 or 24 rows.", n),
            last_line, last_text, n);
    if (number >= 0 && n > 0) {
      sf::Tile t;
      // Rows repeat downwards: with 3 rows, tile row 7 takes rows[7 % 3], that is rows[1]. The n >
      // 0 test above guards the modulo.
      for (int i = 0; i < sf::kTile; ++i) t.rows[size_t(i)] = rows[size_t(i % n)];
      out.compiled[size_t(number)] = true;  // a number compiled twice keeps the later pattern
      out.tiles[size_t(number)] = t;
    }
    // Cleared only after the checks, so that their error message can still name the pattern.
    in_pattern = false;
  }

  void start_pattern(const std::string& line, size_t p, int line_no) {
    // The previous pattern must be finished first, because end_pattern() still needs its number,
    // rows and last line, which are reset below.
    end_pattern();
    // Set even if the number turns out bad, so the rows that follow don't each report a missing
    // start symbol.
    in_pattern = true;
    number = -1;
    width = -1;
    rows.clear();
    last_line = line_no;
    last_text = line;
    size_t q = p + 1;
    if (q >= line.size() || line[q] < '0' || line[q] > '9') {
      error("Expected pattern number", line_no, line, 0);
      return;
    }
    // Digits are no longer taken once v exceeds 100000, so a long string of them can't overflow:
    // 1234567 stops at 123456.
    long v = 0;
    while (q < line.size() && line[q] >= '0' && line[q] <= '9' && v <= 100000) v = v * 10 + (line[q++] - '0');
    if (v < sf::kFirstPattern || v > sf::kLastPattern) {
      error(tools::format("Pattern number out of range [2:%d]", sf::kLastPattern), line_no, line, 0);
      return;
    }
    number = int(v);
  }

  void row_line(const std::string& line, size_t p, int line_no) {
    last_line = line_no;
    last_text = line;
    int row_no = int(rows.size()) + 1;
    uint32_t bits = 0;
    int cells = 0;
    for (size_t i = p; i < line.size(); ++i) {
      char c = line[i];
      if (c == '!' || c == ';') break;
      if (c == ' ' || c == '\t' || c == ',' || c == '\r') continue;
      if (c == '1' || c == 'x' || c == 'X') {
        // Bit 0 is the leftmost cell. Cells past 32 have no bit, but they are still counted so
        // that the width check sees the true width.
        if (cells < 32) bits |= 1u << cells;
        ++cells;
      } else if (c == '0' || c == '.') {
        ++cells;
      } else {
        error(tools::format("Improper character (%c) in pattern row", c), line_no, line, row_no);
        // An empty row stands in for the bad one, so the row count stays right and end_pattern()
        // doesn't report a wrong number of rows as well.
        rows.push_back(0);
        return;
      }
    }
    // Only the first row is tested against the tile, and later rows are compared with it. Four
    // rows of 5 cells thus give one error, not four.
    if (width < 0) {
      width = cells;
      if (!divides_tile(cells)) error("Row must be 1, 2, 3, 4, 6, 8, 12 or 24 columns wide.", line_no, line, row_no);
    } else if (cells != width) {
      error(tools::format("This row has %s columns than the previous row.", cells > width ? "more" : "fewer"),
            line_no, line, row_no);
    }
    // The row repeats to fill the tile's 24 cells.
    uint32_t row = 0;
    // With "X.." only bit 0 is set, and taking j modulo 3 sets columns 0, 3, 6 and so on up to 21.
    if (cells > 0)
      for (int j = 0; j < sf::kTile; ++j)
        if ((bits >> (j % std::min(cells, 32))) & 1u) row |= 1u << j;
    rows.push_back(row);
  }

  void line(const std::string& text, int line_no) {
    size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p >= text.size() || text[p] == '!' || text[p] == ';') return;
    char c = text[p];
    if (c == '#') {
      start_pattern(text, p, line_no);
    } else if (c == '1' || c == 'x' || c == 'X' || c == '0' || c == '.') {
      if (!in_pattern) error("Expected start-of-pattern symbol (#nn)", line_no, text, 0);
      else row_line(text, p, line_no);
    } else {
      error("Non-blank lines must start with #, !, 0, 1, ., or X", line_no, text, int(rows.size()));
    }
  }
};

}  // namespace

int patcomp_main(int argc, char** argv) {
  tools::reset_console();
  std::printf("PATCOMP version %.2f\n", kVersion);
  std::string source;
  FILE* in = nullptr;
  if (argc > 1) {
    source = tools::force_extension(argv[1], ".DAT");
    in = tools::open_file(source, "r");
    if (!in) {
      std::printf("Could not open file %s\n", source.c_str());
      return 10;
    }
  } else {
    in = tools::prompt_open_file("Enter input file name: ", source, ".DAT", true, "r");
  }

  Compiler comp;
  std::string text;
  int line_no = 0;
  while (tools::read_text_line(in, text, 4095)) comp.line(text, ++line_no);
  std::fclose(in);
  // No further '#' line follows the last pattern, so it is finished here, before the error count
  // is looked at, since this call can add an error.
  comp.end_pattern();
  if (comp.errors > 0) {
    if (comp.errors == 1) std::printf("\n1 Error in pattern file -- task aborted\n\a");
    else std::printf("\n%d errors in pattern file -- task aborted\n\a", comp.errors);
    return 10;
  }

  tools::OutputDirectory where = tools::find_output_directory();
  // Only the file name of the source is kept, so the result goes to the output directory and not
  // beside the source: a source FILLS.DAT gives FILLS.STI.
  std::string out_path = tools::output_path(where, platform::replace_extension(platform::file_name_of(source), "STI"));
  std::vector<uint8_t> bytes = sf::encode_stipple_file(comp.out);
  // A view of the encoded bytes, not a copy, so bytes must stay alive and unchanged until
  // write_output returns.
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!tools::write_output(out_path, data,
                           {"Could not open file %s.\n\n", "Error writing to file %s -- Disk full ?\n"}))
    return 10;
  tools::report_output_directory(where);
  std::printf("Output written to: %s\n", out_path.c_str());
  return 0;
}
