// GDSIN's reading half: the Stream record reader, the library header, the
// structure loop and the conversion of each element into an editor
// component, with the checks, limits and reports of the converter.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>

#include "convert/gdsin/gdsin_internal.h"
#include "convert/common/split.h"
#include "tools/common/console.h"
#include "tools/common/fileutil.h"

namespace gdsin {

using convert::Point;

// ---- records --------------------------------------------------------------------

namespace {

// Records that may carry no data although they have a data type.
bool may_be_empty(int type) {
  // These types hold text or attribute data that can be zero bytes long, so an empty one is
  // accepted. An empty record of a type such as LAYER or XY is refused in read_record.
  return type == convert::LIBNAME || type == convert::STRING || type == convert::PROPVALUE ||
         type == convert::ATTRTABLE || type == convert::MASK;
}

}  // namespace

// Leaves the next record in r.rec. When the last caller refused its record, r.pushed is set and
// the same record is handed out again without touching the input, so there is one record of
// look-ahead and no more. The data lies in one shared buffer: take what you need from it before
// the next read overwrites it.
void read_record(Run& r) {
  if (r.pushed) {
    r.pushed = false;
    return;
  }
  if (r.any_record) r.prev_pos = r.cur_pos;
  r.cur_pos = r.in.pos();
  if (r.in.remaining() < 4) format_error(r, "Unexpected end of file");
  uint8_t head[4];
  r.in.read(head, 4);
  r.any_record = true;
  convert::RawRecord& rec = r.rec;
  rec.pos = r.cur_pos;
  // The length is big-endian and counts the four header bytes. A length of 12 gives n = 8, for
  // example two 4-byte integers, which is one point of an XY record.
  rec.length = formats::load_u16be(head);
  rec.type = head[2];
  rec.data_type = head[3];
  // Lengths 1 to 3 pass this test, but they make n negative below and are refused by the length
  // checks there. The code after each format_error call relies on that call not coming back.
  if (rec.length == 0) format_error(r, "Unexpected zero-length record");
  if (rec.type >= convert::kRecordTypes) format_error(r, "Invalid record type");
  // The type has just been checked against the size of the table, so this index is in range.
  // Besides the table's own data type, the test below takes the unknown type for any record and
  // 2-byte integers where a bit array is standard.
  int standard = convert::kRecordTable[rec.type].data_type;
  if (rec.data_type != standard && rec.data_type != convert::kUnknownData &&
      !(standard == convert::kBitArray && rec.data_type == convert::kInt2))
    format_error(r, "Invalid record header -- data type does not agree with record type");
  // The data must be an even number of bytes and a whole number of items. Six bytes in a record of
  // 4-byte integers are even but leave a remainder of 2, so the record is invalid.
  int item = convert::item_size(rec.data_type);
  int n = int(rec.length) - 4;
  if (item) {
    // A record may hold up to the 65531 data bytes its length field allows.
    bool ok = n > 0 ? (n % 2 == 0 && n % item == 0) : (n == 0 && may_be_empty(rec.type));
    if (!ok) format_error(r, tools::format("Invalid %s record length=%d", hex_name(rec.type).c_str(), int(rec.length)));
  } else if (n != 0) {
    format_error(r, "Invalid record length");
  }
  // The buffer is not resized here, so it must already hold the largest data length, 65531 bytes.
  // The remaining input is checked first, so a file cut off inside a record ends with a format
  // error and not with a partly filled buffer.
  if (n > 0) {
    if (r.in.remaining() < uint64_t(n)) format_error(r, "Unexpected end of file");
    r.in.read(r.rec_data.data(), size_t(n));
  }
  rec.data = r.rec_data.data();
  // Elements are counted at their ENDEL, and a pushed-back ENDEL is not counted twice because the
  // early return above skips this. The progress line is printed only when a mark is passed. One
  // large element may pass several marks, hence the loop, and the stop at 99 also ends it if the
  // step is 0.
  if (rec.type == convert::ENDEL) {
    ++r.elements;
    uint64_t pos = r.in.pos();
    if (pos >= r.next_mark && r.percent < 99) {
      while (pos >= r.next_mark && r.percent < 99) {
        ++r.percent;
        r.next_mark += r.progress_step;
      }
      std::printf("\r%2d%% complete   %3ld elements processed\r", r.percent, r.elements);
    }
  }
}

// Goes through read_record, so a record pushed back by an earlier optional_record is the one
// tested here.
void expect_record(Run& r, int type) {
  read_record(r);
  if (r.rec.type != type)
    format_error(r, tools::format("Expected %s record;  Found %s record", hex_name(type).c_str(),
                                  hex_name(r.rec.type).c_str()));
}

// On true the record is in r.rec for the caller to use. On false it stays pushed back, so a chain
// of these calls tests the same record against one type after another, and optional records are
// accepted in the order of the calls.
bool optional_record(Run& r, int type) {
  read_record(r);
  if (r.rec.type == type) return true;
  r.pushed = true;
  return false;
}

namespace {

// Neither this nor i32 checks the index. Callers ask count_of first and put a default in place of
// a missing item.
int16_t i16(const Run& r, size_t i = 0) { return r.rec.i16(i); }
int32_t i32(const Run& r, size_t i = 0) { return r.rec.i32(i); }
// Items of the record.  Data of type 7 is not converted: its bytes are read
// as the record's own type, whole items only, so that a short record gives
// no value rather than the bytes of an earlier one.
size_t count_of(const Run& r) {
  // Ten bytes of unknown data in a record of 4-byte integers count as two items, and the last two
  // bytes are ignored. Types without an item size count as none.
  int type = r.rec.data_type == convert::kUnknownData ? convert::kRecordTable[r.rec.type].data_type
                                                      : r.rec.data_type;
  int item = convert::item_size(type);
  return item ? r.rec.size() / size_t(item) : 0;
}
std::string text_of(const Run& r) {
  std::string_view t = r.rec.text();
  return std::string(t);
}

// Formats the six integers from index at on: year, month, day, hour, minute and second, printed
// with the month first. The remainder by 100 makes a year stored as 124 and one stored as 2024
// both print as 24. A record too short for all six gives an empty string.
std::string date_text(const Run& r, size_t at) {
  if (count_of(r) < at + 6) return "";
  return tools::format("%2d-%02d-%02d  %02d:%02d:%02d", i16(r, at + 1), i16(r, at + 2), i16(r, at) % 100,
                       i16(r, at + 3), i16(r, at + 4), i16(r, at + 5));
}

}  // namespace

// Must run before any structure is read. It takes the records from HEADER to UNITS and leaves the
// input at the record after UNITS. It sets the two unit sizes and the font names that the later
// conversion and reports use.
void read_library_header(Run& r) {
  expect_record(r, convert::HEADER);
  r.stream_version = count_of(r) ? (i16(r) & 0xff) : 0;
  std::printf("   Stream syntax revision %d\n", r.stream_version);
  expect_record(r, convert::BGNLIB);
  std::printf("   Library created: %s\n", date_text(r, 0).c_str());
  std::printf("     last accessed: %s\n", date_text(r, 6).c_str());
  // These three records may come in any order and number. The first record of another type is
  // pushed back for the optional_record calls that follow.
  for (;;) {
    read_record(r);
    if (r.rec.type == convert::LIBDIRSIZE) {
      std::printf("   Library directory is %d pages\n", count_of(r) ? i16(r) : 0);
    } else if (r.rec.type == convert::SRFNAME) {
      std::printf("   Sticks Rules File: %s\n", text_of(r).c_str());
    } else if (r.rec.type != convert::LIBSECUR) {
      r.pushed = true;
      break;
    }
  }
  if (optional_record(r, convert::LIBNAME)) std::printf("   Library name: %s\n", text_of(r).c_str());
  if (optional_record(r, convert::REFLIBS)) {
    // The names stand in fields of 44 bytes, so 88 bytes give two names. The minimum keeps a
    // shorter last field from being read past the end of the data.
    for (size_t k = 0; k * 44 < r.rec.size(); ++k) {
      std::string name(reinterpret_cast<const char*>(r.rec.data + k * 44), std::min<size_t>(44, r.rec.size() - k * 44));
      // Cuts the name at its first null byte, which drops the padding of the field.
      name = name.c_str();
      if (!name.empty()) std::printf("   Reference library: %-44s\n", name.c_str());
    }
  }
  if (optional_record(r, convert::FONTS)) {
    // At most four names are taken, since the font number in a text's PRESENTATION has two bits
    // and so runs from 0 to 3. A name left empty matters later: text() then uses the height of
    // font 0.
    for (size_t k = 0; k < 4 && k * 44 < r.rec.size(); ++k) {
      std::string name(reinterpret_cast<const char*>(r.rec.data + k * 44), std::min<size_t>(44, r.rec.size() - k * 44));
      r.fonts[k] = name.c_str();
    }
  }
  // The results are ignored on purpose: if the record is there it is consumed and dropped, if not
  // it stays pushed back for the next call.
  optional_record(r, convert::ATTRTABLE);
  optional_record(r, convert::STYPTABLE);
  optional_record(r, convert::GENERATIONS);
  if (optional_record(r, convert::FORMAT)) {
    // Only a non-zero format is followed by MASK records, and their list must then be closed by
    // ENDMASKS. With format 0 the next record must already be UNITS.
    if (count_of(r) && i16(r) != 0) {
      std::printf("   Filtered format --\n");
      while (optional_record(r, convert::MASK)) std::printf("      Layers %s\n", text_of(r).c_str());
      expect_record(r, convert::ENDMASKS);
    }
  }
  expect_record(r, convert::UNITS);
  if (count_of(r) < 2) format_error(r, tools::format("Invalid %s record length=%d", hex_name(convert::UNITS).c_str(), int(r.rec.length)));
  // The first number is the data base unit in user units, the second the same unit in metres. With
  // 0.001 and 1e-9, db_um is 0.001 microns and user_um is 0.001 / 0.001 = 1 micron. A zero in
  // either place is replaced by a default, which also avoids the division by zero.
  double user = r.rec.real8(0), db = r.rec.real8(1);
  r.db_um = db * 1000000.0;
  if (r.db_um == 0) {
    std::printf("   Stream data base unit given as 0.0 -- will assume 0.001 microns\n\n");
    r.db_um = 0.001;
  } else {
    std::printf("   1 Stream data base unit = %s microns\n", microns(r.db_um).c_str());
  }
  if (user == 0) {
    std::printf("   Stream user unit given as 0.0 -- will assume 1.0 microns\n\n");
    r.user_um = 1.0;
  } else {
    r.user_um = r.db_um / user;
    std::printf("   1 Stream user unit = %s data base units\n\n", microns(1.0 / user).c_str());
  }
  // Looks for a whole number n of data base units in a user unit, with e as the relative error.
  // With q = 1000.0000001, e is about 1e-10 and the unit is corrected silently. With q =
  // 1000.0001, e is about 1e-7 and the user is asked. From 1e-6 on the ratio is taken as it
  // stands, and so is a q below 0.5, where n is 0 and e is set to 1.
  double q = r.user_um / r.db_um;
  double n = std::floor(q + 0.5);
  double e = n > 0 ? std::fabs(q - n) / q : 1;
  if (e != 0 && e < 1e-9) {
    r.db_um = r.user_um / n;
  } else if (e >= 1e-9 && e < 1e-6) {
    std::printf(
        "WARNING: The Stream user unit size is not an exact integer multiple of the\n"
        "Stream data base unit size.  This is ALMOST certainly the result of a\n"
        "round-off error in the program that wrote the file.  You should ALMOST\n"
        "certainly answer yes to the following question:\n\n");
    if (tools::ask_yes_no('Y', "Adjust Stream data base unit size")) r.db_um = r.user_um / n;
  }
}

// ---- element problems and reports -----------------------------------------------

namespace {

// After kWarning and kHazard the conversion of the element goes on. kLost is for elements that are
// given up, but problem() only records and logs it, so the code that raises it must return by
// itself.
enum Problem { kWarning, kHazard, kLost };

const char* element_name(int record) {
  switch (record) {
    case convert::BOUNDARY:
      return "BOUNDARY";
    case convert::PATH:
      return "PATH";
    case convert::SREF:
      return "SREF";
    case convert::AREF:
      return "AREF";
    case convert::TEXT:
      return "TEXT";
    case convert::NODE:
      return "NODE";
    default:
      return "BOX";
  }
}

// Notes a problem on the current element. The flags in r.el tell whether it is the element's
// first, so an element with several problems counts once in r.reported. They are cleared by
// reset_element.
void problem(Run& r, Problem kind, const std::string& message) {
  Element& e = r.el;
  if (!e.warning && !e.hazard && !e.lost) {
    // A new reported element.
    ++r.reported;
    // Equality, not "greater than", makes this notice appear once, at the first element past the
    // limit. Its own messages already fall under the suspension because echo is switched off
    // before they are logged.
    if (r.reported == kConsoleReports + 1 && r.echo) {
      std::printf("***** More than %d errors -- ", kConsoleReports);
      std::printf("Screen print of error log suspended *****\n");
      std::printf("   See file %s for complete error listing\n\n", r.err_name.c_str());
      r.echo = false;
    }
  }
  switch (kind) {
    case kWarning:
      e.warning = true;
      log(r, tools::format("***** WARNING: %s *****\n", message.c_str()));
      break;
    case kHazard:
      e.hazard = true;
      log(r, tools::format("***** HAZARD: %s *****\n", message.c_str()));
      break;
    case kLost:
      e.lost = true;
      log(r, tools::format("*** ELEMENT LOST: %s ***\n", message.c_str()));
      break;
  }
}

// Takes a length in data base units, as the element keeps it, and gives it as text in microns.
std::string um(const Run& r, double v) { return microns(v * r.db_um); }

// The format must take four strings: opening mark, x, y and closing mark. The mark shows the
// reader which points caused the problem.
std::string point_text(const Run& r, size_t i, const char* fmt) {
  const Element& e = r.el;
  bool mark = i < e.marked.size() && e.marked[i];
  return tools::format(fmt, mark ? "<< " : "", um(r, e.xy[i].x).c_str(), um(r, e.xy[i].y).c_str(), mark ? " >>" : "");
}

// The bits are those of the STRANS record: 0x8000 for the mirror, 0x0004 and 0x0002 for absolute
// magnification and angle. A mirrored element gets its angle printed even when the file gave none,
// and then shows the default of 0.
std::string strans_lines(const Run& r) {
  const Element& e = r.el;
  std::string s;
  if (e.strans & 0x0004) s += "Absolute magnification flag set\n";
  if (e.strans & 0x0002) s += "Absolute angle flag set\n";
  if (e.has_mag) s += tools::format("Magnification factor = %s\n", microns(e.mag).c_str());
  if (e.strans & 0x8000) {
    s += tools::format("Mirrored in Y and rotated %s degrees\n", microns(e.angle).c_str());
  } else if (e.has_angle) {
    s += tools::format("Rotated %s degrees", microns(e.angle).c_str());
  }
  return s;
}

const std::string& structure_name(const Run& r) { return r.structs[size_t(r.current)].name; }

// The element's report, after its problems, and its counts.
void finish_report(Run& r) {
  // In pass 1 the element functions return before the checks that can raise a problem, so reports
  // are written in pass 2 only. An element with no problem leaves no trace in the log.
  Element& e = r.el;
  if (!e.warning && !e.hazard && !e.lost) return;
  std::string s;
  switch (e.kind) {
    case kBoundary:
    case kBox:
      s = tools::format("%s in structure %s   layer=%d  datatype=%d\n", element_name(e.record),
                        structure_name(r).c_str(), e.layer, e.type);
      // The points go one by one, so that the log wraps them at 78
      // columns like every other line.
      log(r, s);
      log(r, "^Vertices: ");
      for (size_t i = 0; i < e.xy.size(); ++i) log(r, point_text(r, i, " %s(%s,%s)%s"));
      s = "\n\n";
      break;
    case kPath:
      s = tools::format("PATH type %d in structure %s   layer=%d   datatype=%d   width=%s\n", e.path_type,
                        structure_name(r).c_str(), e.layer, e.type, um(r, e.width).c_str());
      if (e.path_type == 4)
        s += tools::format("BGN_EXT=%s  END_EXT=%s\n", um(r, e.bgn_ext).c_str(), um(r, e.end_ext).c_str());
      // The ends in e.xy have been moved by path() at this point, so the points as read are listed
      // too. Without them the reader could not find the path in the source data.
      if (e.adjusted) {
        s += tools::format("Unadjusted initial point: (%s,%s)\n", um(r, e.unadjusted_first.x).c_str(),
                           um(r, e.unadjusted_first.y).c_str());
        s += tools::format("Unadjusted end point:     (%s,%s)\n", um(r, e.unadjusted_last.x).c_str(),
                           um(r, e.unadjusted_last.y).c_str());
      }
      log(r, s);
      log(r, "^Path:  ");
      for (size_t i = 0; i < e.xy.size(); ++i) log(r, point_text(r, i, " %s(%s,%s)%s"));
      s = "\n\n";
      break;
    case kSref:
      s = tools::format("SREF in structure %s\n", structure_name(r).c_str());
      s += tools::format("Structure %s placed at (%s, %s)\n", e.sname.c_str(), um(r, e.xy[0].x).c_str(),
                         um(r, e.xy[0].y).c_str());
      s += strans_lines(r) + "\n\n";
      break;
    case kAref:
      s = tools::format("ARRAY of structure %s in structure %s\n", e.sname.c_str(), structure_name(r).c_str());
      s += tools::format("Number of columns = %d;   Number of rows = %d;\n", e.cols, e.rows);
      log(r, s);
      log(r, "^Origin and corners: ");
      for (size_t i = 0; i < e.xy.size(); ++i) log(r, point_text(r, i, " %s(%s, %s)%s"));
      // The fourth corner is not in the file but derived in aref(), and its mark is slot 3. Slots
      // 4 and 5 belong to the column and row steps, which is why marked is longer than xy for an
      // array.
      if (e.array_geometry) {
        bool m = e.marked[3];
        log(r, tools::format(" %s(%s, %s)%s", m ? "<< " : "", um(r, double(e.corner[0])).c_str(),
                             um(r, double(e.corner[1])).c_str(), m ? " >>" : ""));
      }
      log(r, "\n");
      // Steps are printed as the whole span over the count, such as 200/4, and are not divided, so
      // that a span that does not divide evenly can be seen. Counts and spans here are those
      // before the exchange of rows and columns in aref(), so they still belong together.
      if (e.span_involved) {
        log(r, "^Array step: ");
        for (int k = 0; k < 2; ++k) {
          bool m = e.marked[size_t(4 + k)];
          int n = k == 0 ? e.cols : e.rows;
          log(r, tools::format(" %s(%s/%d, %s/%d)%s", m ? "<< " : "", um(r, double(e.spans[k][0])).c_str(), n,
                               um(r, double(e.spans[k][1])).c_str(), n, m ? " >>" : ""));
        }
        log(r, "\n");
      }
      s = "^" + strans_lines(r) + "\n";
      break;
    case kText: {
      s = tools::format("TEXT in structure %s   layer=%d   Font=%d\n", structure_name(r).c_str(), e.layer,
                        (e.presentation >> 4) & 3);
      s += tools::format("Mag = %s;  ", microns(e.mag).c_str());
      s += tools::format("Angle = %s degrees;  ", microns(e.angle).c_str());
      s += tools::format("Presentation = %x(hex);  ", e.presentation);
      s += tools::format("Width = %s\n", um(r, e.width).c_str());
      // The text is shown in slices of 72 characters: 150 characters give lines of 72, 72 and 6.
      s += tools::format("Text: %-.72s\n", e.text.c_str());
      for (size_t at = 72; at < e.text.size(); at += 72) s += tools::format("      %-.72s\n", e.text.c_str() + at);
      s += tools::format("At: (%s,%s)\n\n", um(r, e.xy[0].x).c_str(), um(r, e.xy[0].y).c_str());
      break;
    }
    default:
      break;
  }
  log(r, s);
  // An element that is both lost and a hazard adds to both counts. It counts as a warning only if
  // it is neither.
  if (e.lost) ++r.lost;
  if (e.hazard) ++r.hazards;
  if (!e.lost && !e.hazard) ++r.warnings;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. Shapes that mirror each other about an
// axis therefore stay mirror images after rounding.
int64_t round_away(double v) { return int64_t(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

// Converts point i of the element; false (the element lost) when it cannot.
// The point (x, y) of the element, marked as point i in the report.
bool convert_xy(Run& r, int64_t px, int64_t py, size_t i, Point& out) {
  // The limit is tested on the unscaled coordinate, before any narrowing to 32 bits. The index i
  // only says which slot of marked to set, so marked must be long enough for it.
  Element& e = r.el;
  if (std::fabs(double(px)) > r.L || std::fabs(double(py)) > r.L) {
    e.marked[i] = 1;
    problem(r, kLost, "Coordinate outside TAVO cell boundary");
    return false;
  }
  if (r.exact) {
    out = {int32_t(px), int32_t(py)};
    return true;
  }
  // Scales to editor units and goes to the nearest multiple of the snap step. The errors of both
  // axes are added before the comparison with the tolerance: with k = 2.5 and snap 1, the point
  // (3, 2) becomes (7.5, 5), is rounded to (8, 5) and has an error of 0.5, so it is lost if T is
  // below 0.5.
  double xk = double(px) * r.k, yk = double(py) * r.k;
  int64_t x = round_away(xk / r.snap) * r.snap, y = round_away(yk / r.snap) * r.snap;
  if (r.T < std::fabs(xk - double(x)) + std::fabs(yk - double(y))) {
    e.marked[i] = 1;
    problem(r, kLost, r.snap == 1 ? "Coordinate is not an integral number of TAVO divisions" : "Coordinate is off grid");
    return false;
  }
  out = {int32_t(x), int32_t(y)};
  return true;
}

bool convert_point(Run& r, size_t i, Point& out) { return convert_xy(r, r.el.xy[i].x, r.el.xy[i].y, i, out); }

// ---- reading an element's records ----

void read_xy(Run& r) {
  expect_record(r, convert::XY);
  size_t n = count_of(r);
  if (n % 2) format_error(r, "Unpaired coordinate");
  Element& e = r.el;
  e.xy.resize(n / 2);
  for (size_t i = 0; i < n / 2; ++i) e.xy[i] = {i32(r, 2 * i), i32(r, 2 * i + 1)};
  e.marked.assign(e.xy.size(), 0);
}

void read_layer(Run& r) {
  expect_record(r, convert::LAYER);
  // An empty record counts as layer 0. Layer and type are later combined into one LayerMap index,
  // so both are held to the range from 0 to kStreamLayers - 1.
  int l = count_of(r) ? i16(r) : 0;
  if (l < 0 || l >= kStreamLayers) format_error(r, tools::format("Illegal layer number=%d", l));
  r.el.layer = l;
}

void read_type(Run& r, int primary, const char* message_fmt) {
  // A plain DATATYPE is also taken where BOXTYPE or TEXTTYPE is expected, and with neither present
  // the type is 0. The message format gets the bad number as its one argument and may leave it
  // out, as the box message does.
  Element& e = r.el;
  e.type = 0;
  if (optional_record(r, primary) || (primary != convert::DATATYPE && optional_record(r, convert::DATATYPE))) {
    int t = count_of(r) ? i16(r) : 0;
    if (t < 0 || t >= kStreamLayers) format_error(r, tools::format(message_fmt, t));
    e.type = t;
  }
}

// Takes STRANS, MAG and ANGLE in any order; if one is repeated, the last one counts. The defaults
// come from reset_element, and has_mag and has_angle let the report tell a stated value from a
// default.
void read_strans(Run& r) {
  Element& e = r.el;
  for (;;) {
    read_record(r);
    if (r.rec.type == convert::STRANS) {
      e.strans = count_of(r) ? uint16_t(i16(r)) : 0;
    } else if (r.rec.type == convert::MAG) {
      e.mag = count_of(r) ? r.rec.real8(0) : 1.0;
      e.has_mag = true;
    } else if (r.rec.type == convert::ANGLE) {
      e.angle = count_of(r) ? r.rec.real8(0) : 0.0;
      e.has_angle = true;
    } else {
      r.pushed = true;
      return;
    }
  }
}

void read_sname(Run& r) {
  expect_record(r, convert::SNAME);
  std::string name = text_of(r);
  if (name.size() > convert::kMaxStructureName)
    format_error(r, tools::format("Structure name more than %d characters long", int(convert::kMaxStructureName)));
  // The same folding is applied to STRNAME in convert_structure. The two must agree, or a
  // placement would not find its structure.
  if (!r.case_significant) tools::to_upper_case(name);
  r.el.sname = name;
}

// ---- layers ----

// The target editor layer, or 0 (dropped); pass 1 marks the pair used.
int select_layer(Run& r, bool text_map) {
  Element& e = r.el;
  LayerMap& m = text_map ? r.tmap : r.dmap;
  // In pass 1 the 0 returned has no meaning, so callers must test the pass before they test for a
  // dropped layer.
  if (r.pass == 1) {
    m.mark_used(e.layer, e.type);
    return 0;
  }
  return m.layer(size_t(LayerMap::at(e.layer, e.type)));
}

bool template_lost(Run& r) {
  // Bit 0 of ELFLAGS marks template data. Such elements are given up unless the user chose to
  // ignore the flags.
  if ((r.el.flags & 1) && !r.ignore_elflags) {
    problem(r, kLost, "Template data flag set");
    return true;
  }
  return false;
}

// ---- BOUNDARY and BOX ----

void boundary(Run& r, bool is_box) {
  // The records are read in full before the first return. This matters for elements that are
  // dropped or lost too, because convert_structure expects the properties or ENDEL to come next.
  Element& e = r.el;
  e.kind = is_box ? kBox : kBoundary;
  read_layer(r);
  if (is_box) {
    read_type(r, convert::BOXTYPE, "Illegal box type");
  } else {
    read_type(r, convert::DATATYPE, "Illegal data type=%d");
  }
  read_xy(r);
  int target = select_layer(r, false);
  if (r.pass == 1) return;
  if (target == 0) {
    // The slots of dropped are 0 for boundaries, 1 for paths, 2 for texts and 3 for boxes.
    ++r.dropped[is_box ? 3 : 0];
    return;
  }
  if (template_lost(r)) return;
  if (is_box && !r.boxes_as_boundaries) {
    problem(r, kLost,
            "BOXES may be used to modify components in SCELLS ***\n***               Such components will be "
            "incorrectly translated");
    return;
  }
  // The count includes the repeated first point that closes the outline, so a triangle has 4
  // points.
  size_t n = e.xy.size();
  if (n < 4) {
    problem(r, kLost, is_box ? "Box has fewer than 3 sides" : "Boundary has fewer than 3 sides");
    return;
  }
  // Closure is tested on the coordinates as read, before rounding could bring two different end
  // points together.
  if (!(e.xy[0] == e.xy[n - 1])) {
    e.marked[0] = e.marked[n - 1] = 1;
    problem(r, kLost, "Boundary not closed");
    return;
  }
  static thread_local std::vector<Point> q;
  // The buffer is kept between elements to save allocations, so it must be emptied first.
  q.clear();
  for (size_t i = 0; i < n; ++i) {
    Point p;
    if (!convert_point(r, i, p)) return;
    // Points that coincide after rounding are merged, and a vertex whose two sides lie on one line
    // is removed.
    if (!q.empty() && q.back() == p) continue;
    while (q.size() >= 2 && convert::collinear(q[q.size() - 2], q.back(), q.back(), p)) q.pop_back();
    // Removing vertices can bring an earlier vertex equal to p to the end of the list, so the test
    // for duplicates is needed a second time.
    if (!q.empty() && q.back() == p) continue;
    q.push_back(p);
  }
  // The closing vertex goes while the last side runs on into the first.
  while (q.size() >= 4 && q.front() == q.back() && convert::collinear(q[q.size() - 2], q.back(), q[0], q[1])) {
    // The new first vertex must be copied to the end to keep the outline closed. For (5,0) (10,0)
    // (10,10) (0,10) (0,0) (5,0) the start lies in the middle of a side; it goes, and the outline
    // runs from (10,0) round to (10,0).
    q.erase(q.begin());
    q.back() = q.front();
  }
  if (q.size() < 4 || !(q.front() == q.back())) {
    problem(r, kLost, "Degenerate polygon -- fewer than 3 sides");
    return;
  }
  // One is subtracted for the closing vertex, since the limit is on sides.
  if (q.size() - 1 <= kMaxSides) {
    r.cell.write_polygon(target, q.data(), int(q.size()));
    return;
  }
  // Fill shapes and round pads of real designs have more sides than a
  // component record holds: they go in as pieces along inner diagonals.
  std::vector<std::vector<Point>> pieces = convert::split_polygon(q, kMaxSides);
  if (pieces.empty()) {
    problem(r, kLost, "Boundary has more than 199 sides");
    return;
  }
  for (const std::vector<Point>& piece : pieces) r.cell.write_polygon(target, piece.data(), int(piece.size()));
  ++r.split_boundaries;
  r.boundary_pieces += long(pieces.size());
}

// ---- PATH ----

bool fits_i32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Sets p to (x, y); false, p unchanged, when that lies beyond 32-bit
// coordinates (an extension that long cannot be stored).
bool moved(Point& p, int64_t x, int64_t y) {
  if (!fits_i32(x) || !fits_i32(y)) return false;
  p = {int32_t(x), int32_t(y)};
  return true;
}

// Moves p towards q by a (database units; a negative a moves away from q);
// false, p unchanged, when the edge is not longer than the move.
bool move_towards(Point& p, Point q, int64_t a) {
  // The difference of two 32-bit coordinates can need 33 bits, hence the 64-bit arithmetic.
  int64_t dx = int64_t(q.x) - p.x, dy = int64_t(q.y) - p.y;
  // Moves along an axis are exact and need no square root: from (0,0) towards (100,0) by -20 gives
  // (-20,0). If both points coincide there is no direction, so a positive move fails, and a zero
  // or negative one leaves p where it is and succeeds.
  if (dx == 0 || dy == 0) {
    int64_t len = dx ? std::llabs(dx) : std::llabs(dy);
    if (a > 0 && len <= a) return false;
    int64_t sx = dx > 0 ? 1 : dx < 0 ? -1 : 0, sy = dy > 0 ? 1 : dy < 0 ? -1 : 0;
    return moved(p, p.x + sx * a, p.y + sy * a);
  }
  // For a slanted edge the move is split over both axes and rounded: from (0,0) towards (300,400)
  // by 50, d is 500 and the move is (30,40). The length is tested after rounding, since rounding
  // up could carry p onto or past q.
  double d = std::sqrt(double(dx) * double(dx) + double(dy) * double(dy));
  int64_t mx = round_away(double(a) * double(dx) / d), my = round_away(double(a) * double(dy) / d);
  if (a > 0 && std::sqrt(double(mx) * double(mx) + double(my) * double(my)) >= d) return false;
  return moved(p, p.x + mx, p.y + my);
}

void path(Run& r) {
  Element& e = r.el;
  e.kind = kPath;
  read_layer(r);
  read_type(r, convert::DATATYPE, "Illegal data type=%d");
  if (optional_record(r, convert::PATHTYPE)) {
    e.path_type = count_of(r) ? i16(r) : 0;
    if (e.path_type != 0 && e.path_type != 1 && e.path_type != 2 && e.path_type != 4)
      format_error(r, "Invalid path type");
  }
  // WIDTH, BGNEXTN and ENDEXTN in any order before the points.
  for (;;) {
    read_record(r);
    if (r.rec.type == convert::WIDTH) {
      int64_t w = count_of(r) ? i32(r) : 0;
      // A negative width is taken by its size, so -40 and 40 give the same wire.
      e.width = w < 0 ? -w : w;
      e.has_width = true;
    } else if (r.rec.type == convert::BGNEXTN) {
      e.bgn_ext = count_of(r) ? i32(r) : 0;
    } else if (r.rec.type == convert::ENDEXTN) {
      e.end_ext = count_of(r) ? i32(r) : 0;
    } else {
      r.pushed = true;
      break;
    }
  }
  read_xy(r);
  // From here on the first two and last two points can be used without further checks.
  if (e.xy.size() < 2) format_error(r, "Path has fewer than 2 points");
  int target = select_layer(r, false);
  if (r.pass == 1) return;
  if (target == 0) {
    ++r.dropped[1];
    return;
  }
  if (template_lost(r)) return;
  int type = e.path_type;
  // With a width, type 1 is drawn as type 2. Without a width the two look alike, so no warning is
  // given.
  if (type == 1 && e.width) {
    problem(r, kWarning, "Path type 1 treated as path type 2");
    type = 2;
  }
  if (type == 4) problem(r, kWarning, "Path type 4 treated as path type 0");
  if (double(e.width) > r.W) {
    problem(r, kLost, "Path width greater than 10000000 TAVO divisions");
    return;
  }
  int64_t h;
  bool whole;
  // Finds the half-width h that the editor stores. In the exact case a width of 40 gives 20, while
  // 41 gives 21 and passes only with a tolerance of at least 1. Otherwise the full width is
  // rounded to the snap step and then halved: width 30 with k = 0.5 and snap 1 gives 15, then 7,
  // and the error of 0.5 is compared with the tolerance.
  if (r.exact) {
    h = (int64_t(e.width) + 1) / 2;
    whole = e.width % 2 == 0 || r.T >= 1;
  } else {
    h = round_away(double(e.width) * r.k / r.snap) * r.snap / 2;
    whole = std::fabs(double(e.width) * r.k / 2 - double(h)) <= r.T;
  }
  if (!whole) {
    problem(r, kLost, r.snap == 1 ? "Half-width is not an integral number of TAVO divisions"
                                  : "Half-width is not an integral multiple of the snap step");
    return;
  }
  // Without this test a thin path would turn silently into a wire of zero width.
  if (h == 0 && e.width) {
    problem(r, kLost, r.snap == 1 ? "Non-zero path half-width less than 1 TAVO division"
                                  : "Non-zero path half-width less than 1 grid step");
    return;
  }
  // Types 0 and 4 end flush at their last points. Types 1 and 2 reach past them by the half-width.
  bool flush = !(type == 1 || type == 2);
  size_t n = e.xy.size();
  Point first = e.xy[0], last = e.xy[n - 1];
  bool& adjusted = e.adjusted;
  e.unadjusted_first = first;
  e.unadjusted_last = last;
  // Turns a flush path into an extended one that covers the same area. With width 20, the path
  // from (0,0) to (100,0) becomes (10,0) to (90,0), and the extension of 10 at each end restores
  // the old outline.
  if (e.path_type == 0 && e.width && r.flush_to_extended) {
    int64_t a = e.width / 2;
    adjusted = true;
    if (!move_towards(e.xy[0], e.xy[1], a)) {
      problem(r, kHazard, "Could not adjust initial point -- ******\n*******       wire output with FLUSH ends");
    } else if (!move_towards(e.xy[n - 1], e.xy[n - 2], a)) {
      // The first end has already moved and must go back, because the wire is now written with
      // flush ends. On a two-point path of length 15 and width 20, the first move of 10 succeeds,
      // but the remaining 5 are too short for the second.
      e.xy[0] = first;
      problem(r, kHazard, "Could not adjust final point -- ******\n*******       wire output with FLUSH ends");
    } else {
      flush = false;
    }
  } else if (e.path_type == 4 && (e.bgn_ext || e.end_ext)) {
    // The editor gets no separate extensions for type 4, so the end points themselves are moved.
    // The sign is turned because a positive extension leads away from the neighbouring point. A
    // negative extension shortens the path and can fail if the segment is too short.
    adjusted = true;
    if (!move_towards(e.xy[0], e.xy[1], -int64_t(e.bgn_ext))) {
      problem(r, kHazard, "Could not adjust initial point -- ******\n*******       wire output with FLUSH ends");
    } else if (!move_towards(e.xy[n - 1], e.xy[n - 2], -int64_t(e.end_ext))) {
      e.xy[0] = first;
      e.xy[n - 1] = last;
      problem(r, kHazard, "Could not adjust final point -- ******\n*******       wire output with FLUSH ends");
    }
    flush = true;
  }
  static thread_local std::vector<Point> q;
  q.clear();
  for (size_t i = 0; i < n; ++i) {
    Point p;
    if (!convert_point(r, i, p)) return;
    // Two equal points in the middle of a path can be merged, but an end segment of zero length
    // makes the path lost. The comparison is made after conversion, so rounding can cause this as
    // well.
    if (!q.empty() && q.back() == p) {
      if (i == 1) {
        e.marked[0] = e.marked[1] = 1;
        problem(r, kLost, "Initial segment has 0 length");
        return;
      }
      if (i == n - 1) {
        e.marked[n - 2] = e.marked[n - 1] = 1;
        problem(r, kLost, "Final segment has 0 length");
        return;
      }
      continue;
    }
    // Only a point on a straight run goes: a path that turns back at a
    // point keeps it, or the wire would be cut short there.
    while (q.size() >= 2 && convert::runs_on(q[q.size() - 2], q.back(), p)) q.pop_back();
    q.push_back(p);
  }
  // Cuts the centre line into wires of at most kMaxSegments segments, and an empty result means it
  // could not be cut. The end style is passed along and used again when each piece is written.
  std::vector<std::vector<Point>> pieces = convert::split_wire(q, int32_t(h), flush, kMaxSegments);
  if (pieces.empty()) {
    problem(r, kLost, "Path has more than 200 segments");
    return;
  }
  // A wire whose outline reaches past the drawing limit cannot be stored:
  // it is reported, not dropped without a word.
  for (const std::vector<Point>& piece : pieces)
    if (!r.cell.write_wire(target, int32_t(h), piece.data(), int(piece.size()), flush)) {
      problem(r, kLost, "Coordinate outside TAVO cell boundary");
      return;
    }
  if (pieces.size() > 1) {
    ++r.split_paths;
    r.path_pieces += long(pieces.size());
  }
}

// ---- SREF and AREF ----

// The subcell number of the placed structure in the current cell.
int subcell_number(Run& r, int s) {
  // Numbers start at 1, so that 0 in subcell_of can mean "not numbered yet". The number is the
  // position in r.subcells, and close_cell writes the names in that same order, so the list must
  // not be reordered.
  if (r.subcell_of[size_t(s)] == 0) {
    if (int(r.subcells.size()) >= kMaxSubcells) {
      // Numbering goes on past the limit so that the rest of the structure can be read and
      // checked. The flag makes close_cell discard the file.
      r.too_many_subcells = true;
    }
    r.subcells.push_back(s);
    r.subcell_of[size_t(s)] = int32_t(r.subcells.size());
  }
  return r.subcell_of[size_t(s)];
}

// The editor orientation of the element's transformation; -1 when lost.
int orientation(Run& r, bool absolute_angle_hazard) {
  Element& e = r.el;
  if (e.strans & 0x0002) {
    if (absolute_angle_hazard) {
      problem(r, kHazard, "Absolute angle flag set -- ignored by TAVO");
    } else {
      problem(r, kWarning, "Absolute angle flag set -- ignored by TAVO");
    }
  }
  // The magnification may differ from 1 by about 1e-10, which allows for rounding in the file. A
  // placement has no scale to store, so anything else is given up.
  if (absolute_angle_hazard && (e.mag < 0.9999999999 || e.mag > 1.0000000001)) {
    problem(r, kLost, "Cannot process cell or array magnification");
    return -1;
  }
  double q = e.angle / 90.0;
  double n = std::round(q);  // half away from zero, at any size
  // Beyond 2^52 quarter turns a double holds no fraction to judge by.
  if (!(std::fabs(q) < 4503599627370496.0) || std::fabs(n - q) > 1e-10) {
    problem(r, kLost, "Rotation angle not a multiple of 90 degrees");
    return -1;
  }
  // Full turns are removed and negative ones brought into 0 to 3: 450 degrees give 5, then 1, and
  // -90 degrees give -1, then 3.
  int rot = int(std::fmod(n, 4.0));
  if (rot < 0) rot += 4;
  // Stream mirrors first and then rotates, while codes 4 to 7 rotate first and then mirror.
  // Exchanging the two steps reverses the turn, so a mirrored 90 degrees becomes code 7, which is
  // three quarter turns and then the mirror.
  static const int kMirrored[4] = {4, 7, 6, 5};
  return (e.strans & 0x8000) ? kMirrored[rot] : rot;
}

// Turns a vector by an orientation code, as convert::orient_vector, in 64 bits.
void orient64(int64_t v[2], int orientation) {
  // The low two bits give the quarter turns, and codes from 4 up then negate y. With code 5,
  // (10,0) turns to (0,10) and ends as (0,-10).
  int64_t x = v[0], y = v[1];
  switch (orientation & 3) {
    case 1:
      v[0] = -y, v[1] = x;
      break;
    case 2:
      v[0] = -x, v[1] = -y;
      break;
    case 3:
      v[0] = y, v[1] = -x;
      break;
    default:
      break;
  }
  if (orientation >= 4) v[1] = -v[1];
}

int placed_structure(Run& r) {
  Element& e = r.el;
  int s = find_structure(r, e.sname, r.pass == 1);
  // Catches a structure that places itself directly. A cycle through other structures is not seen
  // here.
  if (s == r.current) format_error(r, "Self referencing structure");
  // placed_by remembers the last structure that placed this one. A structure placed many times
  // within the current one is therefore entered in places once, without a search of the list.
  if (r.pass == 1 && r.structs[size_t(s)].placed_by != r.current) {
    r.structs[size_t(s)].placed_by = r.current;
    r.structs[size_t(r.current)].places.push_back(s);
  }
  return s;
}

void sref(Run& r) {
  Element& e = r.el;
  e.kind = kSref;
  read_sname(r);
  int s = placed_structure(r);
  // The number is given before the placement is checked, so the structure is in the subcell list
  // even if this placement is lost below. Outside pass 2 no cell is open and 0 stands in.
  int sub = r.pass == 2 && r.writing ? subcell_number(r, s) : 0;
  read_strans(r);
  read_xy(r);
  if (e.xy.size() != 1) format_error(r, "Coordinate count error in SREF");
  // Set in both passes and before the checks, so a structure counts as referenced even when its
  // placement is lost.
  r.structs[size_t(s)].state |= kReferenced;
  if (r.pass == 1) return;
  if (template_lost(r)) return;
  int o = orientation(r, true);
  if (o < 0) return;
  Point p;
  if (!convert_point(r, 0, p)) return;
  r.cell.write_cell_placement(sub, o, p);
}

void aref(Run& r) {
  Element& e = r.el;
  e.kind = kAref;
  read_sname(r);
  int s = placed_structure(r);
  int sub = r.pass == 2 && r.writing ? subcell_number(r, s) : 0;
  read_strans(r);
  expect_record(r, convert::COLROW);
  if (count_of(r) != 2) format_error(r, "Argument count error in COL/ROW record");
  e.cols = i16(r, 0);
  e.rows = i16(r, 1);
  if (e.cols <= 0 || e.rows <= 0) format_error(r, "Row or column count invalid");
  read_xy(r);
  if (e.xy.size() != 3) format_error(r, "Coordinate count error in aref");
  r.structs[size_t(s)].state |= kReferenced;
  if (r.pass == 1) return;
  // The corner and the spans in 64 bits: they may pass the 32-bit range,
  // and are then outside the cell boundary.
  const Point p0 = e.xy[0], p1 = e.xy[1], p2 = e.xy[2];
  // The corner opposite the origin: (10,10), (210,10) and (10,110) give (210,110). The spans below
  // reach over all columns or rows, so 4 columns at a step of 50 have a column span of 200.
  e.corner[0] = int64_t(p1.x) + p2.x - p0.x;
  e.corner[1] = int64_t(p1.y) + p2.y - p0.y;
  int64_t col[2] = {int64_t(p1.x) - p0.x, int64_t(p1.y) - p0.y};
  int64_t row[2] = {int64_t(p2.x) - p0.x, int64_t(p2.y) - p0.y};
  e.array_geometry = true;
  // Three more slots are needed for the corner and the two steps. They must exist before the first
  // problem is raised, since the report reads them.
  e.marked.assign(6, 0);
  auto keep_spans = [&] {
    std::copy(col, col + 2, e.spans[0]);
    std::copy(row, row + 2, e.spans[1]);
  };
  keep_spans();
  if (template_lost(r)) return;
  int o = orientation(r, true);
  if (o < 0) return;
  if (r.calma_arrays) {
    // In this format the points lie where the turned array ends up, so the spans are turned back
    // into the array's own axes. With code 1, a column span of (0,200) is turned by code 3 into
    // (200,0). Codes 1 and 3 undo each other, and the remaining ones undo themselves.
    static const int kInverse[8] = {0, 3, 2, 1, 4, 5, 6, 7};
    orient64(col, kInverse[o]);
    orient64(row, kInverse[o]);
    keep_spans();
  }
  // Copies are changed from here on, and e.cols and e.rows keep the counts of the file for the
  // report. The span of a single column or row has no meaning and is cleared so that it cannot
  // affect the tests.
  int cols = e.cols, rows = e.rows;
  if (cols == 1) col[0] = col[1] = 0;
  if (rows == 1) row[0] = row[1] = 0;
  // Other tools write the columns down and the rows across: the same
  // elements make the array with rows and columns exchanged.
  bool col_down = col[0] == 0 && col[1] != 0, row_across = row[1] == 0 && row[0] != 0;
  // The exchange is made only if neither span is slanted and neither already has its usual
  // direction. Three columns with span (0,150) and two rows with span (80,0) become two columns
  // with (80,0) and three rows with (0,150). If both spans point down, nothing is exchanged and
  // the column test below reports the array.
  if ((col_down || row_across) && !(col[0] != 0 && col[1] != 0) && !(row[0] != 0 && row[1] != 0) &&
      !(col_down && row[0] == 0 && row[1] != 0) && !(row_across && col[1] == 0 && col[0] != 0)) {
    std::swap(cols, rows);
    for (int k = 0; k < 2; ++k) std::swap(col[k], row[k]);
  }
  if (cols == 1) {
    // Needed again after the exchange, which may have made a different count equal to 1.
    col[0] = col[1] = 0;
  } else if (col[0] == 0) {
    e.span_involved = true;
    problem(r, kWarning, "Degenerate array -- Unconventional or improper array step *****\n***** The column spacing is 0.");
    cols = 1;
    col[0] = col[1] = 0;
  } else if (col[1] != 0) {
    e.span_involved = true;
    ++r.improper_arrays;
    problem(r, kLost,
            "Unconventional or improper array step ***\n*** This probably means you chose the wrong array format at "
            "the ***\n*** beginning of pass 2.");
    return;
  }
  if (rows == 1) {
    row[0] = row[1] = 0;
  } else if (row[1] == 0) {
    e.span_involved = true;
    problem(r, kWarning, "Degenerate array -- Unconventional or improper array step *****\n***** The row spacing is 0.");
    rows = 1;
    row[0] = row[1] = 0;
  } else if (row[0] != 0) {
    e.span_involved = true;
    ++r.improper_arrays;
    problem(r, kLost,
            "Unconventional or improper array step ***\n*** This probably means you chose the wrong array format at "
            "the ***\n*** beginning of pass 2.");
    return;
  }
  // By now the y part of the column span and the x part of the row span are 0, so it is the sign
  // of the main parts that counts. The array is still written.
  if (col[0] < 0 || col[1] < 0 || row[0] < 0 || row[1] < 0) {
    e.span_involved = true;
    ++r.improper_arrays;
    problem(r, kHazard,
            "Negative array step -- This probably means you chose *****\n*****         the wrong array format at "
            "the beginning of pass 2   ");
  }
  // All six go through the same limit and grid checks, though only the origin and the two spans
  // are stored. The index is also the slot of marked, so a failing step sets slot 4 or 5, and
  // span_involved then brings the step line into the report.
  const int64_t six[6][2] = {{p0.x, p0.y}, {p1.x, p1.y}, {p2.x, p2.y},
                             {e.corner[0], e.corner[1]}, {col[0], col[1]}, {row[0], row[1]}};
  Point c[6];
  for (size_t i = 0; i < 6; ++i) {
    if (!convert_xy(r, six[i][0], six[i][1], i, c[i])) {
      if (i >= 4) e.span_involved = true;
      return;
    }
  }
  r.cell.write_array_placement(sub, o, c[0], cols, c[4].x, rows, c[5].y);
}

// ---- TEXT ----

void text(Run& r) {
  Element& e = r.el;
  e.kind = kText;
  read_layer(r);
  read_type(r, convert::TEXTTYPE, "Illegal text type=%d");
  if (optional_record(r, convert::PRESENTATION)) e.presentation = count_of(r) ? uint16_t(i16(r)) : 0;
  optional_record(r, convert::PATHTYPE);
  if (optional_record(r, convert::WIDTH)) e.width = count_of(r) ? i32(r) : 0;
  read_strans(r);
  read_xy(r);
  if (e.xy.size() != 1) format_error(r, "Coordinate count error in text");
  expect_record(r, convert::STRING);
  e.text = text_of(r);
  if (e.text.size() > 512) format_error(r, "Text string more than 512 characters long");
  int target = select_layer(r, true);
  if (r.pass == 1) return;
  if (target == 0) {
    ++r.dropped[2];
    return;
  }
  if (template_lost(r)) return;
  // The editor's text gets its size from the height alone, so the width is reported and not used.
  if (e.width != 0) problem(r, kHazard, "Non-zero text width ignored");
  int o = 0;
  {
    if (e.strans & 0x0002) problem(r, kWarning, "Absolute angle flag set -- ignored by TAVO");
    int rot = 0;
    if (e.angle != 0) {
      // Unlike a placement, a text at an odd angle is not lost but takes the nearest quarter turn:
      // 80 degrees give 1, and 350 degrees give 4, which the remainder makes 0.
      double q = std::fmod(e.angle / 90.0, 4.0);
      if (q < 0) q += 4;
      rot = int(std::floor(q + 0.5)) % 4;
    }
    static const int kMirrored[4] = {4, 7, 6, 5};
    o = (e.strans & 0x8000) ? kMirrored[rot] : rot;
  }
  // Trailing bytes outside printable ASCII, such as padding, are removed, but the first character
  // always stays. A text of one bad byte therefore becomes a question mark, and the empty-text
  // problem is raised only for a string that was empty in the file.
  std::string s = e.text;
  while (s.size() > 1 && (uint8_t(s.back()) < 32 || uint8_t(s.back()) > 126)) s.pop_back();
  if (s.empty()) {
    problem(r, kLost, "Text string empty -- 0 characters long");
    return;
  }
  std::string out;
  int lines = 1, longest = 0, cur = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t c = uint8_t(s[i]);
    if (c == '\n' || c == '\r') {
      // A carriage return and line feed pair, in either order, is one break, while the same
      // character twice makes two. So "a\r\nb" has 2 lines and "a\n\nb" has 3.
      if (i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r') && s[i + 1] != s[i]) ++i;
      out += '\r';  // the editor's line break in texts
      ++lines;
      longest = std::max(longest, cur);
      cur = 0;
      continue;
    }
    if (c < 32 || c == 127) {
      problem(r, kWarning, tools::format("Control character (%x hex) replaced by '?'", c));
      c = '?';
    } else if (c > 127) {
      problem(r, kWarning, tools::format("Illegal character %c (%x hex) replaced by '?'", c, c));
      c = '?';
    }
    out += char(c);
    ++cur;
  }
  // The last line has no break after it, so its length is compared here.
  longest = std::max(longest, cur);
  int font = (e.presentation >> 4) & 3;
  // A font that the library header did not name uses the height of font 0.
  double fh = r.fonts[font].empty() ? r.font_height[0] : r.font_height[font];
  // The cap is applied while the value is still a double, so a huge magnification cannot overflow
  // the conversion to an integer. The height is at least 2.
  double hd = std::floor(std::min(e.mag * fh, 10000000.0) + 0.5);
  int64_t H = hd < 2 ? 2 : int64_t(hd);
  // Estimates the text's box: three quarters of the height per character, rounded up and made
  // even, with an even gap of about a quarter between lines. With H = 10, a longest line of 3 and
  // 2 lines, w is 23 and then 24, g is 2 and t is 12 * 2 - 2 = 22.
  int64_t w = (3 * H * longest + 3) / 4;
  if (w & 1) ++w;
  int64_t g = H / 4;
  if (g & 1) ++g;
  int64_t t = (H + g) * lines - g;
  // Bits 2 and 3 place the origin at the top, middle or bottom of the text, bits 0 and 1 at its
  // left, centre or right. The value 3 has no meaning in either place and is taken as 0.
  int vert = (e.presentation >> 2) & 3, horiz = e.presentation & 3;
  if (vert == 3) vert = 0;
  if (horiz == 3) horiz = 0;
  int64_t x0, x1, y0, y1;
  if (horiz == 0) {
    x0 = 0, x1 = w;
  } else if (horiz == 1) {
    x0 = -(w / 2), x1 = w - w / 2;
  } else {
    x0 = -w, x1 = 0;
  }
  if (vert == 0) {
    y0 = -t, y1 = 0;
  } else if (vert == 1) {
    y0 = -(t / 2), y1 = t - t / 2;
  } else {
    y0 = 0, y1 = t;
  }
  if (e.strans & 0x8000) {
    int64_t a = -y1, b = -y0;
    y0 = a, y1 = b;
  }
  for (int q = 0; q < (o & 3); ++q) {
    int64_t nx0 = -y1, nx1 = -y0, ny0 = x0, ny1 = x1;
    x0 = nx0, x1 = nx1, y0 = ny0, y1 = ny1;
  }
  Point p = e.xy[0];
  // The limit is the one in convert_xy, but the origin of a text is rounded to the grid below
  // without a tolerance check. A text off the grid is thus moved slightly and not lost.
  if (std::fabs(double(p.x)) > r.L || std::fabs(double(p.y)) > r.L) {
    e.marked[0] = 1;
    problem(r, kLost, "Coordinate outside TAVO cell boundary");
    return;
  }
  if (!r.exact) {
    p.x = int32_t(round_away(double(p.x) * r.k / r.snap) * r.snap);
    p.y = int32_t(round_away(double(p.y) * r.k / r.snap) * r.snap);
  }
  // The sums are made in 64 bits and compared with the drawing limit before they are narrowed to
  // 32 bits for the record.
  int64_t b[4] = {p.x + x0, p.y + y0, p.x + x1, p.y + y1};
  for (int64_t v : b) {
    if (v < -convert::kDrawingLimit || v > convert::kDrawingLimit) {
      problem(r, kLost, "Text extends beyond drawing boundary");
      return;
    }
  }
  // Maps the two positions to the editor's justification code. Presentation 5 is middle and centre
  // and gives 0 + 0 = 0; presentation 0 is top and left and gives 2 + 8 = 10.
  static const int kVertCode[3] = {2, 0, 1}, kHorizCode[3] = {8, 0, 4};
  int just = kVertCode[vert] + kHorizCode[horiz];
  int32_t box[4] = {int32_t(b[0]), int32_t(b[1]), int32_t(b[2]), int32_t(b[3])};
  r.cell.write_text(target, int32_t(H), o, just, box, out);
}

void node(Run& r) {
  // Nodes are read to get past them and are not written. No problem is raised for them and no
  // dropped count is kept.
  Element& e = r.el;
  e.kind = kNode;
  read_layer(r);
  if (!optional_record(r, convert::NODETYPE)) optional_record(r, convert::DATATYPE);
  read_xy(r);
}

// Called both before and after the element's own record. Flags found at either place end up in the
// same field, and the later record wins.
void read_element_options(Run& r) {
  for (;;) {
    read_record(r);
    if (r.rec.type == convert::ELFLAGS) {
      r.el.flags = count_of(r) ? uint16_t(i16(r)) : 0;
    } else if (r.rec.type != convert::PLEX) {
      r.pushed = true;
      return;
    }
  }
}

void reset_element(Element& e) {
  // The points, marks, corner and spans are not cleared here. They are filled while the element is
  // read and, for arrays, guarded by array_geometry and span_involved, so old values do not show.
  e.kind = 0;
  e.layer = e.type = e.flags = 0;
  e.path_type = 0;
  e.width = 0;
  e.has_width = false;
  e.bgn_ext = e.end_ext = 0;
  e.sname.clear();
  e.strans = 0;
  e.mag = 1.0;
  e.angle = 0.0;
  e.has_mag = e.has_angle = false;
  e.cols = e.rows = 0;
  e.presentation = 0;
  e.text.clear();
  e.warning = e.hazard = e.lost = false;
  e.adjusted = false;
  e.array_geometry = false;
  e.span_involved = false;
}

// Closes the structure's cell file at ENDSTR.
void close_cell(Run& r) {
  Structure& st = r.structs[size_t(r.current)];
  // Adds the names in the order of their numbers, since the placements already written refer to
  // them by number.
  for (int s : r.subcells) r.cell.add_subcell(r.structs[size_t(s)].cell);
  if (r.too_many_subcells) {
    r.cell.discard();
    ++r.cells_lost;
    log(r, tools::format("***** CELL %s DELETED *****\n", st.cell.c_str()));
    log(r, tools::format("Cell contained more than %d unique subcells.\n\n", kMaxSubcells));
    st.state |= kDeleted;
  } else {
    // The path is taken before the close, and the cell file is handed a backup name with the
    // extension .CL1.
    std::string backup = tools::replace_extension(r.cell.path(), ".CL1");
    if (!r.cell.close(backup))
      fatal(r, tools::format("Error writing to file %s\nSystem reports: %s", r.cell.path().c_str(), std::strerror(errno)));
    st.state |= kDefined;
  }
  r.writing = false;
  // Only the entries this structure used are reset, which is cheaper than clearing the whole table
  // for each structure. It must happen before the list is emptied, or stale numbers would be taken
  // over by the next cell.
  for (int s : r.subcells) r.subcell_of[size_t(s)] = 0;
  r.subcells.clear();
  r.too_many_subcells = false;
}

}  // namespace

// Converts one structure from STRNAME to ENDSTR; the record that begins the structure has already
// been taken by the caller. Pass 1 collects the names, placements and layer pairs in use, and pass
// 2 opens a cell file and writes the components to it.
void convert_structure(Run& r) {
  expect_record(r, convert::STRNAME);
  std::string name = text_of(r);
  if (name.size() > convert::kMaxStructureName)
    format_error(r, tools::format("Structure name more than %d characters long", int(convert::kMaxStructureName)));
  if (!r.case_significant) tools::to_upper_case(name);
  r.current = find_structure(r, name, r.pass == 1);
  std::printf("   Begin structure %-32s\n", name.c_str());
  Structure& st = r.structs[size_t(r.current)];
  if (r.pass == 2) {
    if (st.skip) {
      // A skipped structure is still read record by record, so malformed records are found and the
      // element count goes on.
      do read_record(r);
      while (r.rec.type != convert::ENDSTR);
      return;
    }
    std::string path = tools::cell_file_name(st.cell);
    if (!r.cell.open(path, st.cell, uint16_t(r.div)))
      fatal(r, tools::format("Could not open file %s\nSystem reports: %s", path.c_str(), std::strerror(errno)));
    r.writing = true;
    // New entries start as 0, meaning no number yet. Entries from before are 0 as well, because
    // close_cell resets those it used.
    if (r.subcell_of.size() < r.structs.size()) r.subcell_of.resize(r.structs.size(), 0);
  }
  optional_record(r, convert::STRCLASS);
  optional_record(r, convert::STRTYPE);
  for (;;) {
    // Must come before the options are read, because ELFLAGS may stand ahead of the element record
    // and would otherwise be wiped out.
    reset_element(r.el);
    read_element_options(r);
    read_record(r);
    int type = r.rec.type;
    if (type == convert::ENDSTR) break;
    if (type == convert::ENDEL) continue;  // a stray ENDEL
    r.el.record = type;
    // Element flags and plex may also follow the element record.
    switch (type) {
      case convert::BOUNDARY:
        read_element_options(r);
        boundary(r, false);
        break;
      case convert::BOX:
        read_element_options(r);
        boundary(r, true);
        break;
      case convert::PATH:
        read_element_options(r);
        path(r);
        break;
      case convert::SREF:
        read_element_options(r);
        sref(r);
        break;
      case convert::AREF:
        read_element_options(r);
        aref(r);
        break;
      case convert::TEXT:
        read_element_options(r);
        text(r);
        break;
      case convert::NODE:
        read_element_options(r);
        node(r);
        break;
      default:
        format_error(r, "Unexpected record type");
    }
    // Reports before the properties are read, so the problems of an element are complete in the
    // log even if the file breaks off in its tail.
    finish_report(r);
    // Properties are passed over; the element must end with ENDEL.
    for (;;) {
      read_record(r);
      if (r.rec.type == convert::ENDEL) break;
      // An attribute must be followed directly by its value. Both are dropped.
      if (r.rec.type == convert::PROPATTR) {
        expect_record(r, convert::PROPVALUE);
        continue;
      }
      if (r.rec.type == convert::ELKEY || r.rec.type == convert::ELFLAGS || r.rec.type == convert::PLEX) continue;
      format_error(r, tools::format("Expected %s record;  Found %s record", hex_name(convert::ENDEL).c_str(),
                                    hex_name(r.rec.type).c_str()));
    }
  }
  // In pass 1 no file was opened, so there is nothing to close.
  if (r.pass == 2) close_cell(r);
}

}  // namespace gdsin
