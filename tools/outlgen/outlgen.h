// OUTLGEN: turns the node-information file (.P1K) into the outline file (.P9K).
#pragma once

int outlgen_main(int argc, char** argv);
