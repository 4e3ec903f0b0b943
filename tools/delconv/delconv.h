// delconv: copies every .DEL cell file of the current directory to a .CEL
// file named after the long cell name in its header.
#pragma once

int delconv_main(int argc, char** argv);
