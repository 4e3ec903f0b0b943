// The CIF command: the edited cell and every cell below it as a CIF file
// beside the cell's file.
#pragma once

namespace editor::db {

void exec_cif_cmd();

}  // namespace editor::db
