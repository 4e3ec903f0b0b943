/*
 * Hands cifload_main and the command line to the platform's entry wrapper.
 */
#include "convert/cifload/cifload.h"
#include "platform/program.h"

int main(int argc, char** argv) { return platform::run_entry(cifload_main, argc, argv); }
