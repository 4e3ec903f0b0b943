// What SUBLS and NESTLS share: their command line (a [path/]cell name, asked
// for when missing, and the flags /d:nn, /p:nn, /h and SUBLS's /b), the
// checks of the cell name, the reading of the hierarchy, the summary and the
// count of missing cells that decides the exit code.
#pragma once

#include <string>

namespace tools::celllib {

struct ListingProgram {
  const char* name;            // "SUBLS", "NESTLS"
  const char* purpose;         // begins with '^'
  const char* usage;
  const char* too_many;        // the "Too many parameters" text
  bool has_bare_flag;
};

struct Listing {
  int top = -1;                // file-list entry of the cell
  std::string cell;            // its name (upper case)
  bool bare = false;
};

// Parses the command line, checks (or asks for) the cell, builds the
// directory table and the file list, and reads the hierarchy below the cell.
Listing start_listing(const ListingProgram& program, int argc, char** argv);

// The summary lines (not in bare output) and the missing-cell count; returns
// the exit code, 0: a listing that reports missing cells did its job.
int finish_listing(const Listing& listing);

}  // namespace tools::celllib
