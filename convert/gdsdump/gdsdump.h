/*
 * Declares the dump's entry function, which main() passes to platform::run_entry.
 */
#pragma once

int gdsdump_main(int argc, char** argv);
