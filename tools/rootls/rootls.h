// ROOTLS: lists the cells of a directory that no other cell places.
#pragma once

int rootls_main(int argc, char** argv);
