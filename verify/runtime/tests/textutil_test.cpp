/*
 * Checks the text helpers of the runtime: searching, cutting, inserting, case folding, number
 * parsing and formatting, keyword matching, and a few numeric utilities. Most tests pass literals
 * and compare the result with a value worked out by hand, while the comma formats are also
 * compared with digits printed by snprintf. Cases that must end the run go through stops(), after
 * which the message is looked up in the captured console. Output buffers belong to the test and
 * are reused from call to call. The heap size is remembered between calls, so its test resets the
 * module before asking for a new one.
 */
#include "support.h"
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace runtime;
using rt_test::RuntimeTest;

namespace {

class TextUtilTest : public RuntimeTest {};

TEST_F(TextUtilTest, SearchesCountFromOne) {
  // Positions are columns starting at 1, which leaves 0 free to mean not found. In "xabab" the
  // text "ab" starts at columns 2 and 4.
  EXPECT_EQ(find_text("ab", "xabab"), 2);
  EXPECT_EQ(find_last_text("ab", "xabab"), 4);
  EXPECT_EQ(find_nth_text("ab", "xabab", 2), 4);
  // The last match may overlap an earlier one, so "aa" is found at column 2 of "aaa". The search
  // for the nth match goes on after the end of the previous one, so there is no second "aa" and
  // the result is 0.
  EXPECT_EQ(find_last_text("aa", "aaa"), 2);
  EXPECT_EQ(find_nth_text("aa", "aaa", 2), 0);
  EXPECT_EQ(find_text("", "abc"), 0);
  EXPECT_EQ(find_char('c', "abc"), 3);
  // The "or_end" forms return the length plus one when nothing is found, here 3 + 1 = 4.
  EXPECT_EQ(find_char_or_end('z', "abc"), 4);
  EXPECT_EQ(find_text_or_end("zz", "abc"), 4);
  EXPECT_EQ(find_nth_char('a', "banana", 3), 6);
  EXPECT_EQ(find_nth_char('a', "banana", 0), 0);
  EXPECT_EQ(is_nonempty_prefix("", "abc"), 0);
  EXPECT_EQ(is_nonempty_prefix("ab", "abc"), 1);
}

TEST_F(TextUtilTest, CuttingAndSplitting) {
  char before[64], after[64], out[64];
  split_at_text("KEY=VALUE", "=", before, after);
  EXPECT_STREQ(before, "KEY");
  EXPECT_STREQ(after, "VALUE");
  // Without the separator the whole text goes to the first part and the second part becomes empty.
  split_at_text("KEY", "=", before, after);
  EXPECT_STREQ(before, "KEY");
  EXPECT_STREQ(after, "");
  split_at_last_text("a.b.c", ".", before, after);
  EXPECT_STREQ(before, "a.b");
  EXPECT_STREQ(after, "c");
  // The character at the given column opens the second part here, while split_after_column leaves
  // it at the end of the first.
  split_at_column("abcdef", 3, before, after);
  EXPECT_STREQ(before, "ab");
  EXPECT_STREQ(after, "cdef");
  split_after_column("abcdef", 3, before, after);
  EXPECT_STREQ(before, "abc");
  copy_substring(out, "abcdef", 2, 3);
  EXPECT_STREQ(out, "bcd");
  // A start beyond the end of the text yields 0 copied characters.
  EXPECT_EQ(copy_substring(out, "abc", 5, 2), 0);
  drop_first_chars(out, "abcdef", 2);
  EXPECT_STREQ(out, "cdef");
  drop_last_chars(out, "abcdef", 2);
  EXPECT_STREQ(out, "abcd");
  copy_last_chars(out, "abcdef", 2);
  EXPECT_STREQ(out, "ef");
  std::strcpy(out, "abcdef");
  // The arguments are start column and count, and the result is the new length: removing "bc" from
  // six characters leaves 4.
  EXPECT_EQ(delete_chars(out, 2, 2), 4);
  EXPECT_STREQ(out, "adef");
  get_text_after(out, "==", "a==b");
  EXPECT_STREQ(out, "b");
}

TEST_F(TextUtilTest, InsertChecksPositionAndLength) {
  char text[8] = "abc";
  // Column 4 is one past the end of "abc", so the insertion appends. Column 6 would leave a gap,
  // so the next insert changes nothing and returns the old length, 4.
  EXPECT_EQ(insert("X", 8, text, 4), 4);
  EXPECT_STREQ(text, "abcX");
  EXPECT_EQ(insert("Y", 8, text, 6), 4);
  EXPECT_STREQ(text, "abcX");
  EXPECT_EQ(insertc('Z', 8, text, 1), 5);
  EXPECT_STREQ(text, "ZabcX");
  // The text holds 5 characters by now; 3 more and the terminator need 9 bytes, one more than the
  // 8 allowed.
  stops([&] { insert("123", 8, text, 1); });
  EXPECT_NE(console().find("Call to 'insert' yields too long a string."), std::string::npos);
  // The array is already full with "ab" and its terminator, so a single added character must stop
  // the run.
  char small[3] = "ab";
  stops([&] { concatc(3, small, 'c'); });
  EXPECT_NE(console().find("In concatc--resulting string would be too big."), std::string::npos);
}

TEST_F(TextUtilTest, CaseAndBlanks) {
  // The result is 0 for equal, 1 when the first text sorts lower and 2 when it sorts higher. A
  // text that is a prefix of the other sorts lower.
  EXPECT_EQ(compare_nocase("ab", "AB"), 0);
  EXPECT_EQ(compare_nocase("a", "ab"), 1);
  EXPECT_EQ(compare_nocase("b", "A"), 2);
  EXPECT_EQ(equal_nocase("Hello", "hELLO"), 1);
  char t[32] = "  a b c  ";
  // The first flag capitalizes, the two middle ones trim the ends, and the last removes inner
  // blanks as well. In the tab case below, the leading tab survives because only spaces count as
  // blanks, and x stays small because the first flag is 0.
  trim_blanks(t, 1, 1, 1, 0);
  EXPECT_STREQ(t, "A B C");
  trim_blanks(t, 0, 0, 0, 1);
  EXPECT_STREQ(t, "ABC");
  char tab[8] = "\tx ";
  trim_blanks(tab, 0, 1, 1, 0);
  EXPECT_STREQ(tab, "\tx");
}

TEST_F(TextUtilTest, NumbersFromText) {
  struct IntCase {
    const char* text;
    int ok;
    // Underscores and surrounding blanks are ignored, but commas and decimal points are refused. A
    // lone sign is accepted as 0, whereas empty text is not. Both ends of the 32-bit range parse,
    // and 2147483648, one past the top, is rejected rather than wrapped.
    int32_t value;
  } ints[] = {
      {" -1_000 ", 1, -1000}, {"1,000", 0, 0},  {"1.0", 0, 0},         {"+42", 1, 42},
      {"-", 1, 0},            {"", 0, 0},       {"2147483647", 1, 2147483647},
      {"-2147483648", 1, INT32_MIN},            {"2147483648", 0, 0}, {"99999999999", 0, 0},
  };
  for (const IntCase& c : ints) {
    int32_t v = 0;
    EXPECT_EQ(parse_int(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  int16_t s;
  EXPECT_EQ(parse_short("32767", &s), 1);
  EXPECT_EQ(parse_short("32768", &s), 0);
  double r = 0;
  EXPECT_EQ(parse_real("-.5", &r), 1);
  EXPECT_DOUBLE_EQ(r, -0.5);
  EXPECT_EQ(parse_real("1.2.3", &r), 0);
  EXPECT_EQ(parse_real("1e3", &r), 0);
  EXPECT_EQ(parse_real(" 12.25 ", &r), 1);
  EXPECT_DOUBLE_EQ(r, 12.25);
  // The value is the double nearest the text, not a sum of digit terms.
  for (const char* text : {"0.6", "0.1", "2.675", "1234567.891", "0.000123"}) {
    ASSERT_EQ(parse_real(text, &r), 1) << text;
    // EXPECT_EQ is used on purpose: EXPECT_DOUBLE_EQ would let a result pass that is a few units
    // off in the last place.
    EXPECT_EQ(r, std::strtod(text, nullptr)) << text;
  }
  EXPECT_EQ(parse_real(".", &r), 1);
  EXPECT_EQ(r, 0.0);
}

TEST_F(TextUtilTest, NumbersToText) {
  // Grouping starts at five digits, and the sign is not counted, so -1234 stays plain.
  EXPECT_STREQ(format_long_commas(1234), "1234");
  EXPECT_STREQ(format_long_commas(12345), "12,345");
  EXPECT_STREQ(format_long_commas(-1234), "-1234");
  EXPECT_STREQ(format_long_commas(-12345), "-12,345");
  EXPECT_STREQ(format_long_commas(1234567), "1,234,567");
  EXPECT_STREQ(format_unsigned_commas(4000000000u), "4,000,000,000");
  // The second argument is the greatest number of decimals. Trailing zeros are dropped, but one
  // decimal always stays in these cases: 12 with 0 decimals gives "12.0".
  EXPECT_STREQ(format_real_decimals(1234567.5, 2), "1,234,567.5");
  EXPECT_STREQ(format_real_decimals(12, 0), "12.0");
  EXPECT_STREQ(format_real_decimals(-0.5, 1), "-0.5");
  EXPECT_STREQ(format_real_decimals(12.5, 3), "12.5");
  // From five digits on, the fraction is rounded away: 10000.5 becomes 10,001, with the half going
  // up.
  EXPECT_STREQ(format_real_commas(9999.7), "9999.7");
  EXPECT_STREQ(format_real_commas(10000.5), "10,001");
  // Gig and Meg are powers of ten here, so 1500000000 divided by 1e9 prints as 1.500.
  EXPECT_STREQ(format_byte_size(1500000000.0), "1.500 Gig");
  EXPECT_STREQ(format_byte_size(2500000.0), "2.500 Meg");
  EXPECT_STREQ(format_byte_size(12345.0), "12,345 bytes");
}

// The comma forms against printf's digits grouped by threes (more than four
// digits only), at the ends of each integer range and where the groups change.
TEST_F(TextUtilTest, CommaNumbersAgreeWithPrintfDigits) {
  auto grouped = [](const char* printed) {
    std::string s(printed);
    const bool neg = s[0] == '-';
    std::string d = neg ? s.substr(1) : s;
    if (d.size() > 4) {
      std::string r;
      // The first group takes what is left over after full threes. For "12345" lead is 2, giving
      // "12" and ",345"; for six digits it must be 3 and not 0, or the result would begin with a
      // comma.
      size_t lead = d.size() % 3 == 0 ? 3 : d.size() % 3;
      r = d.substr(0, lead);
      for (size_t i = lead; i < d.size(); i += 3) r += "," + d.substr(i, 3);
      d = r;
    }
    return (neg ? "-" : "") + d;
  };
  std::vector<int64_t> values = {0, 1, -1, 9, 10, 999, 1000, 9999, -9999, 10000, -10000, 99999, 100000, 999999,
                                 1000000, -1000000, 12345678, 123456789, 1234567890, INT32_MAX, INT32_MIN,
                                 int64_t(INT32_MAX) + 1, int64_t(UINT32_MAX), 999999999999LL, INT64_MAX, INT64_MIN};
  char printed[32];
  for (int64_t v : values) {
    std::snprintf(printed, sizeof printed, "%lld", (long long)v);
    EXPECT_EQ(std::string(format_int64_commas(v)), grouped(printed)) << v;
    // The narrower formatters are only called with values their argument type can hold, since the
    // casts would otherwise change the number.
    if (v >= INT32_MIN && v <= INT32_MAX) {
      std::snprintf(printed, sizeof printed, "%d", int(v));
      EXPECT_EQ(std::string(format_long_commas(int32_t(v))), grouped(printed)) << v;
    }
    if (v >= 0 && v <= int64_t(UINT32_MAX)) {
      std::snprintf(printed, sizeof printed, "%u", unsigned(v));
      EXPECT_EQ(std::string(format_unsigned_commas(uint32_t(v))), grouped(printed)) << v;
    }
  }
}

TEST_F(TextUtilTest, KeywordMatching) {
  // match_keyword is given the last index, 4, and slot 0 stays an empty filler, because a result
  // of 0 means no match.
  const char* kw[] = {"", "NOECC", "FLUSH", "FLUSHACT", "NOFLATTEN"};
  EXPECT_EQ(match_keyword(1, 0, "noecc", 4, kw), 1);
  EXPECT_EQ(match_keyword(1, 0, "noec", 4, kw), 0);
  // With the first flag 0 an unambiguous abbreviation is enough. "flush" also begins FLUSHACT, but
  // a full match wins, while "flus" fits both words and gives -1.
  EXPECT_EQ(match_keyword(0, 0, "noec", 4, kw), 1);
  EXPECT_EQ(match_keyword(0, 0, "flush", 4, kw), 2);
  EXPECT_EQ(match_keyword(0, 0, "flusha", 4, kw), 3);
  EXPECT_EQ(match_keyword(0, 0, "flus", 4, kw), -1);
  EXPECT_EQ(match_keyword(0, 0, "NO_FLATTEN", 4, kw), 4);
  EXPECT_EQ(match_keyword(0, 0, "_NOFLATTEN", 4, kw), 0);
  EXPECT_EQ(match_keyword(0, 0, "NOFLATTEN_", 4, kw), 0);
  EXPECT_EQ(match_keyword(0, 0, "", 4, kw), 0);
  // The second flag makes an ambiguous match list its candidates on the console.
  EXPECT_EQ(match_keyword(0, 1, "flus", 4, kw), -1);
  EXPECT_EQ(console(), "\"flus\" could be \"FLUSH\"\n             or \"FLUSHACT\"\n");
  // A full match further down the table wins over two abbreviations before it.
  const char* late[] = {"", "ABCD", "ABCE", "ABC"};
  EXPECT_EQ(match_keyword(0, 0, "abc", 3, late), 3);
  const char* lead[] = {"AB", "ABC", "X"};
  char rest[16];
  // This table counts from 0, so -1 has to mean no match. ABC is preferred to the shorter AB
  // before it, and rest receives what follows the matched word.
  EXPECT_EQ(match_leading_keyword("abcdef", 3, lead, rest), 1);
  EXPECT_STREQ(rest, "def");
  EXPECT_EQ(match_leading_keyword("zz", 3, lead, rest), -1);
  EXPECT_EQ(match_leading_word(0, "fl rest", "FLUSH", rest), 1);
  EXPECT_STREQ(rest, " rest");
  EXPECT_EQ(match_leading_word(1, "fl rest", "FLUSH", rest), 0);
}

TEST_F(TextUtilTest, FractionsCountersAndUniqueInts) {
  int32_t a = -6, b = 4;
  reduce_fraction(&a, &b);
  EXPECT_EQ(a, -3);
  EXPECT_EQ(b, 2);
  // The common divisor of 0 and -5 is taken as 5, so the denominator keeps its sign and becomes
  // -1. For 0 and 0 no divisor exists, and the run stops.
  a = 0, b = -5;
  reduce_fraction(&a, &b);
  EXPECT_EQ(b, -1);
  a = 0, b = 0;
  stops([&] { reduce_fraction(&a, &b); });
  EXPECT_NE(console().find("Internal error remainder--2"), std::string::npos);

  start_numbering(2, 10);
  EXPECT_EQ(get_last_number(2), 9);
  EXPECT_EQ(next_number(2), 10);
  // Peeking does not use the number up, so the last number is still 10 afterwards.
  EXPECT_EQ(peek_next_number(2), 11);
  EXPECT_EQ(get_last_number(2), 10);

  std::vector<int32_t> many;
  // 37 and 50 share no factor, so the remainders run through all 50 values, and 200 entries hold
  // each of them four times.
  for (int k = 0; k < 200; ++k) many.push_back((k * 37) % 50 - 25);
  int32_t n = int32_t(many.size());
  sort_unique_ints(&n, many.data());
  // The count is passed by address and comes back reduced, while the vector keeps its 200 entries;
  // only the first n are compared.
  ASSERT_EQ(n, 50);
  for (int k = 0; k < 50; ++k) EXPECT_EQ(many[size_t(k)], k - 25);
}

TEST_F(TextUtilTest, HeapSizeFollowsTheWantedMegabytesAndIsKept) {
  EXPECT_EQ(find_heap_size(10.0, 1), 10 * 1048576);
  // The size found first is kept, so asking for 500 still gives 10 megabytes until reset_textutil
  // is called.
  EXPECT_EQ(find_heap_size(500.0, 1), 10 * 1048576);
  reset_textutil();
  // Large wishes are capped at 1948 megabytes.
  EXPECT_EQ(find_heap_size(5000.0, 1), int64_t(1948) * 1048576);
  reset_textutil();
  EXPECT_EQ(find_heap_size(0.0, 1), 2147483548LL);
  reset_textutil();
  // With the second argument 0 the test claims no exact size, only that it is positive and within
  // the upper bound.
  int64_t limited = find_heap_size(0.0, 0);
  EXPECT_LE(limited, 2147483548LL);
  EXPECT_GT(limited, 0);
}

}  // namespace
