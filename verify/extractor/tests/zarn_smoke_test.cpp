/*
 * Checks that the count of shorts starts at zero.
 */
#include <gtest/gtest.h>

#include "verify/extractor/checks.h"

TEST(ExtractorCounters, StartAtZero) { EXPECT_EQ(extractor::ecc_counters().shorts, 0); }
