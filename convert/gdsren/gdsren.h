/*
 * Declares the entry function that a main passes to the platform runner.
 */
#pragma once

int gdsren_main(int argc, char** argv);
