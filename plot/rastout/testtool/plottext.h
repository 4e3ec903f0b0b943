// The plot description language of the renderer's tests: a text file of
// directives becomes a plot vector file.  The test tool plotmake reads it from
// a file; the end-to-end tests call write_plot directly.  One directive a line
// ('#' starts a comment):
//
//   header ticks=N version=TEXT limit=X1,Y1,X2,Y2
//   config type=T dpi=X[,Y] page=W,L roll=0|1 rolllength=L top=N options=N
//          units=0|1 paper=N name=TEXT xoffset=N
//   params scale=MILS_PER_UNIT filter=N nx=N ny=N rotation=Q depth=N outline=N
//          array=M texts=N halos=0|1 labels=0|1 dots=M dither=0|1
//          window=X1,Y1,X2,Y2 strip=0|1 plotter=NAME div=N
//   weight COLOUR W            pen COLOUR SOLID [C0 C1 C2 C3]
//   layer L colour=C pattern=P pen=P12 name=TEXT
//   pattern N solid|clear|vstripes|hstripes|checker|dot|rows HEX*24
//   cell NAME [nolabel]   ...items...   end
//     box L X1 Y1 X2 Y2          poly L X Y ...        outline L WIDTH X Y ...
//     openpoly L X Y ... (a polygon left open, as no editor writes one)
//     wire L WIDTH X Y ...       line L X Y ...
//     text L ORIENT SIZE X1 Y1 X2 Y2 TEXT (the rest of the line; \r a line break)
//     place CELL ORIENT X Y      array CELL ORIENT NX NY X Y SPANX SPANY
//   patch tag=TEXT flags=N dbase=N pages=N celltable=N cells=N top=N
//
// The first cell is the top cell.  Polygons are closed when their last point
// is not their first.  patch overwrites header fields after the file is
// written, for files that the editor would not write.
#pragma once

#include <stdexcept>
#include <string>

namespace plottext {

// A description that cannot be read ("line N: what") or a file that cannot
// be written.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes the plot vector file at output from the description's text.
void write_plot(const std::string& description, const std::string& output);

}  // namespace plottext
