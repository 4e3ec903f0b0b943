// layerops: writes a rule source file that performs one layer operation.
#pragma once

int layerops_main(int argc, char** argv);
