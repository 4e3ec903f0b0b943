/*
 * Moves whole cell records between the input pass's CELLS array and local copies, so an edit lasts
 * only once the copy is written back.
 */
#include "verify/engine/framework/cell_table.h"

#include "verify/engine/framework/input_pass.h"
#include "verify/runtime/runtime.h"

namespace engine {

CellTableState cell_table;

CellRecord read_cell_record(int32_t cell) {
  CellRecord r;
  // Handle 0 means no array, so it is tested before the item count is asked for.
  if (input_pass.CELLS == 0 || cell < 0 || cell >= runtime::number_of_items(input_pass.CELLS, "getcell--1"))
    runtime::abort_run("Internal error getcell--2, cell %ld", long(cell));
  runtime::get_item(input_pass.CELLS, cell, r.bytes, "getcell--3");
  return r;
}

void write_cell_record(int32_t cell, const CellRecord& record) {
  runtime::set_item(input_pass.CELLS, cell, record.bytes, "putcell--1");
}

int32_t cell_count() { return input_pass.CELLS ? runtime::number_of_items_or_zero(input_pass.CELLS) : 0; }

// Zeroes the handles and clears place_box; the CELLS array is not touched.
void reset_cell_table() { cell_table = CellTableState{}; }

}  // namespace engine
