/*
 * Declares the cifload entry point, which takes the usual command-line arguments.
 */
#pragma once

int cifload_main(int argc, char** argv);
