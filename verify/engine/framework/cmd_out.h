// The editor command file through which the extractor's and the checker's
// results reach the layout editor: a text file of editor commands with its
// opening lines, one "EDIT CELL" context per result cell, one ADD command per
// figure, box or text, comment lines and its closing lines.  One output is
// current at a time; another open stream (a cell's error file) may be made
// current for a while and the first one popped back.
#pragma once

#include <cstdint>
#include <vector>
#include <string>

namespace engine {

#pragma pack(push, 1)
// The layer of every figure written: the editor layer of LAYER=, the number
// of the rule that made it, and the rule layer (whose error-layer mark asks
// for TAG= on figure lines).
struct figure_key {
  int16_t editor_layer;
  int32_t tag;
  int16_t rule_layer;
};
#pragma pack(pop)
static_assert(sizeof(figure_key) == 8);

enum CmdFigureKind { kCmdBox = 1, kCmdPoly = 2, kCmdWire = 3, kCmdLine = 4, kCmdCell = 5, kCmdText = 6 };

void set_cmd_start_text(const char* text);
void set_cmd_end_text(const char* text);
// append 1: add to an existing file (no opening lines when it existed);
// switch_output 1: keep the current output aside (suspend_cmd_output).
void open_cmd_output(const char* file_name, int append, int switch_output);
void write_cmd_root();
void write_cmd_trailer();
void close_cmd_output(int close);

void set_cmd_cell(int32_t cell);
void end_cmd_cell();

// points: 2 x (legs for POLY, legs + 1 otherwise) int32, internal units.
void write_cmd_figure(int kind, figure_key key, int32_t legs, const int32_t* points,
                      const char* where);
// The text of one coordinate as figure lines write it, made once for a
// coordinate that many points of a set of figures share.
struct CmdCoordinateText {
  char text[23];
  uint8_t length;
};
// False when the text would not fit a slot.
bool make_cmd_coordinate_text(int32_t value, CmdCoordinateText* text);
// write_cmd_figure with the text of coordinate k of the points taken from
// texts[slots[k]] (the points themselves, or the same points shifted, still
// decide where a wire is cut).
void write_cmd_figure_texts(int kind, figure_key key, int32_t legs, const int32_t* points, const uint32_t* slots,
                            const CmdCoordinateText* texts, const char* where);
// The held text a run of figures written by write_cmd_figure_texts made,
// with the places of the texts of coordinate slots below `limit` in it: the
// same figures with other texts of the same lengths in those slots make the
// same text with the slots' texts put in their places.  It holds the writer's
// state before and after, and is written again only from the same state.
struct CmdCapturedText {
  struct Place {
    uint32_t piece;  // characters before it, from the end of the slot before
    uint32_t slot;
  };
  uint32_t limit = 0;
  std::vector<char> text;  // its size() - kCapturePad characters, then room
  std::vector<Place> places;
  std::vector<uint8_t> lengths;  // the length of each slot's text below limit
  int32_t before[8] = {}, after[8] = {};
  bool usable = false;
};
constexpr size_t kCapturePad = 64;
// While lines are held (begin_cmd_transaction): from now on what is written
// is captured into `c` until the end call, which tells whether the capture
// can be written again (only figures, all in one run of the current output).
// lengths[k]: the length of texts[k] for each slot k below limit.
void begin_cmd_capture(CmdCapturedText* c, uint32_t limit, const uint8_t* lengths);
bool end_cmd_capture();
// Writes the captured text again with texts[slot] in the slots' places, when
// lines are held, the writer is in the state the capture began in and every
// slot's text has its length there (lengths as for the capture); false (and
// nothing written) otherwise.
bool write_cmd_captured(const CmdCapturedText& c, const CmdCoordinateText* texts, const uint8_t* lengths);
// kind 2 a box, 3 its outline as a closed wire.
void write_cmd_box(int kind, figure_key key, int32_t left, int32_t right, int32_t top,
                   int32_t bottom, const char* where);
void write_cmd_text_item(int32_t layer, int32_t tag, double size, const char* text, int32_t x,
                         int32_t y, const char* where);
void write_cmd_text(int32_t layer, const char* text, int32_t x, int32_t y, const char* where);
void write_cmd_comment(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One command line written as it stands to the current output.
void write_cmd_line(const char* where, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A panel's lines: held from begin until commit (written then, in order, to
// the streams they were meant for) or discard (dropped, and the writer's
// cell, bracket and output state put back as they were at begin).  A begin
// commits what an earlier one still holds; closing the output commits too.
void begin_cmd_transaction();
void commit_cmd_transaction();
void discard_cmd_transaction();

void suspend_cmd_output(int stream, const char* where);
void pop_cmd_output();
int get_cmd_output();
const char* get_cmd_output_name();

void set_cmd_echo(int level);
int get_cmd_echo();
void set_cmd_trace(int flag);
void set_cmd_cell_suffix(const char* suffix, const char* add_file_name);

// A text or name from the design or the rules as one quoted string of the
// editor's command language (a free quote, control characters dropped, "%-"
// for a '%' the editor would expand): every such text reaches a command file
// through it, so that none can end its line and start a command of its own.
std::string quote_cmd_text(const char* text);
std::string quote_cmd_text(const std::string& text);

// A point in user units as the command file writes it: "(2.5,-3)".
const char* format_cmd_point(int32_t x, int32_t y);

// A listener of what is written while it is set: every figure, box and text
// item (as given, internal units) and, for any other line written, other().
// The panel loop keeps the output of a panel this way to write it again
// for a panel whose contents repeat it.
struct CmdRecorder {
  virtual ~CmdRecorder() = default;
  virtual void figure(int kind, figure_key key, int32_t legs, const int32_t* points) = 0;
  virtual void box(int kind, figure_key key, int32_t left, int32_t right, int32_t top, int32_t bottom) = 0;
  virtual void text_item(int32_t layer, int32_t tag, double size, const char* text, int32_t x, int32_t y) = 0;
  virtual void other() = 0;
};
void set_cmd_recorder(CmdRecorder* recorder);

void reset_cmd_out();

}  // namespace engine
