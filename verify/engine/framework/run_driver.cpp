/*
 * Holds the run-wide driver state and finds the polygon counter in one of two places: the current
 * cell's record in CELLS if there is one, otherwise the driver itself. Getter and setter share the
 * same test, so they agree on the place.
 */
#include "verify/engine/framework/run_driver.h"

#include <cstring>

#include "verify/engine/framework/input_pass.h"
#include "verify/runtime/runtime.h"

namespace engine {

RunDriverState driver;

namespace {
constexpr int kCellRecordBytes = 844;
// An int32 at an odd offset is unaligned, hence the memcpy. Both constants must follow the layout
// of CELL_RECORDS.
constexpr int kPolygonCounterOffset = 237;

bool have_cell_record() {
  return input_pass.CELLS != 0 && driver.current_cell >= 0 &&
         driver.current_cell < runtime::number_of_items_or_zero(input_pass.CELLS);
}
}  // namespace

int32_t get_cell_polygon_counter() {
  if (!have_cell_record()) return driver.polygon_counter;
  unsigned char record[kCellRecordBytes];
  runtime::get_item(input_pass.CELLS, driver.current_cell, record, "getcellnum--1");
  int32_t v;
  std::memcpy(&v, record + kPolygonCounterOffset, 4);
  return v;
}

void set_cell_polygon_counter(int32_t value) {
  if (!have_cell_record()) {
    driver.polygon_counter = value;
    return;
  }
  // The whole record is read first so that its other fields are written back unchanged.
  unsigned char record[kCellRecordBytes];
  runtime::get_item(input_pass.CELLS, driver.current_cell, record, "setcellnum--1");
  std::memcpy(record + kPolygonCounterOffset, &value, 4);
  runtime::set_item(input_pass.CELLS, driver.current_cell, record, "setcellnum--2");
}

void reset_run_driver() {
  int32_t kind = driver.program_kind;  // set by the main before anything else
  driver = RunDriverState{};
  driver.program_kind = kind;
}

}  // namespace engine
