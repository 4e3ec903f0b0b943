// The extraction rules of the verifiers' end-to-end tests: layer 1 the gate
// material, 2 the active area, 3 the cuts, 4 the metal with its labels on
// 104, 5 the well under everything; transistors wherever 1 crosses 2.
#pragma once

namespace e2e {

inline constexpr const char* kExtractionRules =
    "INPUT LAYERS {\n  1 POLY\n  2 ACTIVE\n  3 CONTACT\n  4 METAL TEXT 104\n  5 WELL\n}\n"
    "SCRATCH LAYERS { GATE; DIFF }\n"
    "GATE = POLY AND ACTIVE\n"
    "DIFF = ACTIVE AND NOT POLY\n"
    "LABEL METAL\n"
    "CONNECT METAL POLY BY CONTACT\n"
    "CONNECT METAL DIFF BY CONTACT\n"
    "TRANSISTOR MOS { ID = GATE, GATE = POLY, S$D = DIFF/POLYGON, BULK = WELL }\n";

}  // namespace e2e
