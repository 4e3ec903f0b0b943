// QZ_ICON: prepares the suite's environment from the installation's directory
// settings and opens a command shell on it.
#pragma once

int qz_icon_main(int argc, char** argv);
