// SUBLS: lists every cell below a cell, with its library directory, DIV and creator.
#pragma once

int subls_main(int argc, char** argv);
