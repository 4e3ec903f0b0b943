// TRAYGEN: compiles a menu source (.DAT) into the menu file that the editor
// loads for its menu box.
#pragma once

int traygen_main(int argc, char** argv);
