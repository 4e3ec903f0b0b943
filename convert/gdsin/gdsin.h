/*
 * Declares GDSIN's entry point, which main.cpp and the in-process tests call.
 */
#pragma once

int gdsin_main(int argc, char** argv);
