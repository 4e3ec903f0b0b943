// The STREAM command: the edited cell and its hierarchy as a GDSII Stream
// file beside the cell's file.
#pragma once

namespace editor::db {

void exec_stream_cmd();

}  // namespace editor::db
