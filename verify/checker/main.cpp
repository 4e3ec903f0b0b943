#include "platform/program.h"
#include "verify/checker/chkrun.h"

int main(int argc, char** argv) { return platform::run_entry(checker::geochk_main, argc, argv); }
