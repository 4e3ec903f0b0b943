// Unit tests of the comparer's front end: tables, lexer, numbers, random
// streams, arena and expressions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/netdb.h"
#include "netcompare/frontend/readers.h"
#include "netcompare/frontend/reduce.h"
#include "platform/program.h"

namespace zov {
namespace {

class FrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_messages();
    reset_lexer();
    reset_database();
    reset_control();
    reset_expressions();
    set_control_defaults();
    create_global_tables();
    reset_netlist_tables();
  }
  void TearDown() override { SetUp(); }
};

TEST_F(FrontEnd, HashAndTableGrowth) {
  EXPECT_EQ(hash_name("A"), 65u);
  EXPECT_EQ(hash_name("AB"), 651u);
  NameTable t;
  init_name_table(t, sizeof(NetRecord), 16);
  for (int i = 0; i < 64; ++i) new_net(t, ("N" + std::to_string(i)).c_str(), NET_LOCAL);
  EXPECT_EQ(t.bucket_count, 16);
  NetRecord* last = new_net(t, "N64", NET_LOCAL);
  EXPECT_EQ(t.bucket_count, 64);
  EXPECT_EQ(last->sequence, 64);
  for (int i = 0; i <= 64; ++i) {
    auto* n = static_cast<NetRecord*>(lookup_name(t, "N" + std::to_string(i)));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->sequence, i);
  }
}

TEST_F(FrontEnd, FoldingKeepsHighestBucketsFirst) {
  NameTable t;
  init_name_table(t, sizeof(NetRecord), 16);
  // "A" hashes to bucket 1, "B" to 2, "C" to 3; two names share bucket 1.
  new_net(t, "A", NET_LOCAL);
  new_net(t, "Q", NET_LOCAL);  // 81 & 15 = 1
  new_net(t, "B", NET_LOCAL);
  new_net(t, "C", NET_LOCAL);
  resize_name_table(t, 1);
  std::string order;
  for (EntryHeader* e = t.buckets[0]; e; e = e->next) order += e->name;
  EXPECT_EQ(order, "CBQA");
}

// A large table folded into one bucket keeps the order of a fold, and its
// listing (a piece at a time) follows the one chain as it stands, however
// it changed since the fold.
TEST_F(FrontEnd, FoldedTableListsItsChain) {
  NameTable t;
  init_name_table(t, sizeof(NetRecord), 4096);
  std::vector<NetRecord*> nets;
  for (int i = 0; i < 10000; ++i) nets.push_back(new_net(t, ("N" + std::to_string(i)).c_str(), NET_LOCAL));
  ASSERT_EQ(t.bucket_count, 4096);
  std::vector<EntryHeader*> expected;  // the highest bucket's chain first
  for (int32_t b = t.bucket_count - 1; b >= 0; --b)
    for (EntryHeader* e = t.buckets[b]; e; e = e->next) expected.push_back(e);
  resize_name_table(t, 1);
  ASSERT_EQ(t.bucket_count, 1);
  auto chain = [&t]() {
    std::vector<EntryHeader*> v;
    for (EntryHeader* e = t.buckets[0]; e; e = e->next) {
      if (e->next) {
        EXPECT_EQ(e->next->prev, e);
      }
      v.push_back(e);
    }
    return v;
  };
  auto listed = [&t]() {
    std::vector<EntryHeader*> v;
    list_entries<EntryHeader>(t, v);
    return v;
  };
  EXPECT_EQ(chain(), expected);
  EXPECT_EQ(listed(), expected);
  const std::vector<EntryHeader*>* pieces = folded_pieces(t);
  ASSERT_NE(pieces, nullptr);
  ASSERT_GT(pieces->size(), 1000u);
  // Changes after the fold, each checked against a walk of the chain: one
  // inside a piece goes; a piece's first entry moves behind the one after
  // it; the last goes; an entry comes in front; a piece's first entry goes;
  // the first goes; that piece's first entry comes back in front.
  std::vector<std::function<void()>> changes = {
      [&] { unlink_entry(t, (*pieces)[700]->next ? (*pieces)[700]->next : expected[5000]); },
      [&] {
        EntryHeader* a = (*pieces)[900];
        EntryHeader* after = a->next;
        ASSERT_NE(after, nullptr);
        unlink_entry(t, a);
        a->prev = after;
        a->next = after->next;
        if (after->next) after->next->prev = a;
        after->next = a;
      },
      [&] { unlink_entry(t, expected.back()); },
      [&] {
        EntryHeader* e = (*pieces)[300]->next ? (*pieces)[300]->next : expected[3000];
        unlink_entry(t, e);
        relink_entry(t, e);
      },
      [&] { unlink_entry(t, (*pieces)[500]); },
      [&] { unlink_entry(t, t.buckets[0]); },
      [&] { relink_entry(t, (*pieces)[500]); },
  };
  for (auto& change : changes) {
    change();
    EXPECT_EQ(listed(), chain());
  }
  // A table that grows again has buckets of its own and no pieces.
  new_net(t, "GROWN", NET_LOCAL);
  EXPECT_GT(t.bucket_count, 1);
  EXPECT_EQ(folded_pieces(t), nullptr);
  // A small table folds as before, without pieces.
  NameTable small;
  init_name_table(small, sizeof(NetRecord), 16);
  for (int i = 0; i < 40; ++i) new_net(small, ("S" + std::to_string(i)).c_str(), NET_LOCAL);
  resize_name_table(small, 1);
  EXPECT_EQ(folded_pieces(small), nullptr);
}

TEST_F(FrontEnd, NodeNamesAndPadSuffixes) {
  EXPECT_EQ(normalize_node_name("00"), "GND");
  EXPECT_EQ(normalize_node_name("0"), "GND");
  EXPECT_EQ(normalize_node_name("0A"), "0A");
  EXPECT_EQ(normalize_node_name("010"), "10");
  std::string n = "VDD:P";
  EXPECT_EQ(strip_pad_suffix(n), uint32_t(PAD_POWER));
  EXPECT_EQ(n, "VDD");
  std::string bad = "A:X";
  EXPECT_THROW(strip_pad_suffix(bad), LineAbort);
  EXPECT_EQ(msg().errors, 1);
}

struct NumberCase {
  const char* text;
  int format;
  double value;
};

TEST_F(FrontEnd, NumbersWithScaleLetters) {
  const NumberCase cases[] = {
      {"1.5MEG", 1, 1.5e6}, {"1.5M", 1, 1.5e-3}, {"2MIL", 1, 5.08e-5}, {"10UF", 1, 1e-5},
      {"1E3K", 1, 1e6},     {"2FT", 3, 0.61},    {"2FT", 1, 2e-15},    {".5", 1, 0.5},
      {"-3", 1, -3},        {"7N", 4, 7e-9},     {"2MI", 3, 5.08e-5},  {"1G", 2, 1e9},
  };
  for (const NumberCase& c : cases) {
    lex().format = c.format;
    double v = parse_number(c.text, false);
    EXPECT_NEAR(v, c.value, std::fabs(c.value) * 1e-6) << c.text;
  }
  EXPECT_EQ(parse_number("9007199254740993", true), 9007199254740992.0 + 0);
  EXPECT_EQ(parse_number("9007199254740991", true), 9007199254740991.0);
  for (const char* bad : {"1.2.3", ".", "1E", "2Q"}) EXPECT_THROW(parse_number(bad, false), LineAbort) << bad;
  EXPECT_THROW(parse_number("1E400", false), LineAbort);
}

TEST_F(FrontEnd, RandomStreamsAndArena) {
  EXPECT_EQ(next_random(0), 16807);
  seed_random(0, 0);
  EXPECT_EQ(msg().rand_state[0], 1u);
  seed_random(-7, 1);
  EXPECT_EQ(msg().rand_state[1], 7u);
  char* a = static_cast<char*>(arena_alloc(3));
  char* b = static_cast<char*>(arena_alloc(3));
  EXPECT_EQ(b - a, 8);
  // Fill the block, then ask for more than is left.
  while (msg().free_bytes >= 8) arena_alloc(8);
  int64_t total = msg().arena_total;
  arena_alloc(4001);
  EXPECT_EQ(msg().arena_total - total, 4008);
}


// Ties between equal colours are broken by where the records lie, so records
// must lie at rising addresses in the order they are made, across the
// arena's chunks and past a request larger than a chunk, and come zeroed.
TEST_F(FrontEnd, ArenaHandsOutRisingZeroedMemory) {
  for (int round = 0; round < 2; ++round) {
    char* last = nullptr;
    size_t sizes[] = {24, 200, 8, 4000, size_t(3) << 20, 16, 100000, 40, size_t(70) << 20, 8};
    for (int i = 0; i < 40000; ++i) {
      size_t n = sizes[size_t(i) % (sizeof sizes / sizeof sizes[0])];
      if (n > 4096 && i >= 20) n = 1000;  // the large ones once only
      char* p = static_cast<char*>(arena_alloc(n));
      ASSERT_GT(p, last) << "allocation " << i;
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
      ASSERT_EQ(p[0], 0);
      ASSERT_EQ(p[n - 1], 0);
      p[0] = p[n - 1] = 1;
      last = p + n - 1;
    }
    reset_messages();  // frees everything; the next round starts afresh
    EXPECT_EQ(msg().arena_total, 0);
  }
}
// A pin's connection lives in its slot: unlinking and connecting again keep
// every net's list whole, and a pin connected again while still connected
// leaves its earlier connection where it was in the earlier net's list.
TEST_F(FrontEnd, PinSlotsHoldTheirConnections) {
  NameTable devices, nets;
  init_name_table(devices, sizeof(DeviceRecord), 16);
  init_name_table(nets, sizeof(NetRecord), 16);
  NetRecord* a = new_net(nets, "A", NET_LOCAL);
  NetRecord* b = new_net(nets, "B", NET_LOCAL);
  DeviceRecord* d[3];
  for (int i = 0; i < 3; ++i) d[i] = new_device(devices, ("D" + std::to_string(i)).c_str(), 2);
  // Each connection as device.pin, front first; the back links are checked.
  auto listed = [](const NetRecord* n) {
    std::string s;
    const ConnectionNode* prev = nullptr;
    for (const ConnectionNode* c = n->connections; c; prev = c, c = c->next) {
      EXPECT_EQ(c->prev, prev);
      s += std::string(c->device->name) + "." + std::to_string(c->pin) + " ";
    }
    return s;
  };
  for (int i = 0; i < 3; ++i) {
    add_connection(a, d[i], 0);
    add_connection(b, d[i], 1);
  }
  EXPECT_EQ(listed(a), "D2.0 D1.0 D0.0 ");
  EXPECT_EQ(d[1]->pins[0].node()->device, d[1]);
  EXPECT_EQ(d[1]->pins[0].net, a);
  unlink_pin(d[1], 0);
  EXPECT_EQ(d[1]->pins[0].node(), nullptr);
  EXPECT_EQ(listed(a), "D2.0 D0.0 ");
  add_connection(a, d[1], 0);
  EXPECT_EQ(listed(a), "D1.0 D2.0 D0.0 ");
  // Pins on A's tail, middle and head connected to B as well.
  add_connection(b, d[0], 0);
  add_connection(b, d[2], 0);
  add_connection(b, d[1], 0);
  EXPECT_EQ(listed(a), "D1.0 D2.0 D0.0 ");
  EXPECT_EQ(listed(b), "D1.0 D2.0 D0.0 D2.1 D1.1 D0.1 ");
  EXPECT_EQ(d[2]->pins[0].net, b);
  unlink_pin(d[2], 0);
  EXPECT_EQ(listed(b), "D1.0 D0.0 D2.1 D1.1 D0.1 ");
  EXPECT_EQ(listed(a), "D1.0 D2.0 D0.0 ");
}

TEST_F(FrontEnd, TemplatesDrawOnceAndShareClassWeights) {
  DeviceTemplate* t = get_device_template("nmos_s", 6, 4);
  DeviceTemplate* again = get_device_template("nmos_s", 6, 4);
  EXPECT_EQ(t, again);
  EXPECT_EQ(t->weights0[0], t->weights0[2]);  // drain and source share
  EXPECT_NE(t->weights0[0], t->weights0[1]);
  EXPECT_EQ(t->weights1[0], t->weights1[2]);
  DeviceTemplate* a = get_device_template("nmos_a", 6, 4);
  EXPECT_NE(a->weights0[0], a->weights0[2]);
  EXPECT_EQ(a->asymmetric, 1);
  EXPECT_STREQ(a->pin_names[3], "SUBSTRATE");
}

TEST_F(FrontEnd, TokensFieldsAndLongTokens) {
  set_cdl_char_classes();
  lex().format = 1;
  set_current_line("X1 A B / SUB W=2");
  EXPECT_EQ(count_line_fields(), 4);
  std::string buf;
  for (const char* want : {"X1", "A", "B", "SUB"}) {
    next_token(buf);
    EXPECT_EQ(buf, want);
  }
  set_current_line(std::string(132, 'A'));
  next_token(buf);
  EXPECT_EQ(buf.size(), 132u);
  set_current_line(std::string(133, 'A'));
  EXPECT_THROW(next_token(buf), LineAbort);
  set_pspice_char_classes();
  set_current_line("R1 A B {W*2}");
  for (int i = 0; i < 3; ++i) next_token(buf);
  next_token(buf);
  EXPECT_EQ(buf, "{W*2}");
}

// Field counts, where the positional fields end, and tokens in capitals or
// as written, across the dialects' brackets, separators and assignments.
TEST_F(FrontEnd, FieldCountsAndTokensAcrossBracketsAndAssignments) {
  struct Case {
    int format;  // 1 CDL, 2 PSPICE, 4 SPICE
    const char* line;
    int fields;
    const char* positional;  // the line up to where the positional fields end
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {1, "m1 d g s b nch w=1u l=0.1u", 6, "m1 d g s b nch ", {"M1", "D", "G", "S", "B", "NCH"}},
      {1, "M1 D G S B NCH 2U 0.5U", 8, "M1 D G S B NCH 2U 0.5U", {"M1", "D", "G", "S", "B", "NCH", "2U", "0.5U"}},
      {1, "R1 A B 'W * 2' 3", 7, "R1 A B 'W * 2' 3", {"R1", "A", "B", "'W * 2'", "3"}},
      {1, "C1 A,B 1P $[CAP] X = 2", 5, "C1 A,B 1P $[CAP] ", {"C1", "A", "B", "1P", "$[CAP]", "X"}},
      {1, "   ", 0, "   ", {""}},
      {2, "R1 A B {W = 2} 3", 5, "R1 A B {W = 2} 3", {"R1", "A", "B", "{W = 2}", "3"}},
      {2, "R1 A B {W*{L+1}} 3", 5, "R1 A B {W*{L+1}} 3", {"R1", "A", "B", "{W*{L+1}}", "3"}},
      {4, "r1 a<1> b 10k", 5, "r1 a<1> b 10k", {"R1", "A"}},
      {4, "M1 N1 N2 N3 N4 MOD L=1U", 6, "M1 N1 N2 N3 N4 MOD ", {"M1", "N1", "N2", "N3", "N4", "MOD"}},
  };
  for (const Case& c : cases) {
    set_char_classes_for_format(c.format);
    lex().format = c.format;
    set_current_line(c.line);
    EXPECT_EQ(count_line_fields(), c.fields) << c.line;
    EXPECT_EQ(std::string(c.line).substr(0, lex().fields_end), c.positional) << c.line;
    std::string buf;
    for (const std::string& want : c.tokens) {
      next_token(buf);
      EXPECT_EQ(buf, want) << c.line;
    }
  }
  // As written, and a long run of name characters in either case.
  set_cdl_char_classes();
  set_current_line("m1 Dx");
  std::string buf;
  next_token_as_is(buf);
  EXPECT_EQ(buf, "m1");
  next_token_as_is(buf);
  EXPECT_EQ(buf, "Dx");
  set_current_line(std::string(131, 'a') + "b x");
  next_token(buf);
  EXPECT_EQ(buf, std::string(131, 'A') + "B");
  set_current_line(std::string(300, 'a'));
  EXPECT_THROW(next_token(buf), LineAbort);
}

// A device line names its model and its nets as the tables stand at that
// line: a model card of the circuit that comes after a use of the netlist's
// model of the same name, and a global net that a first use makes
// (PSPICE's $G_ names), are seen by the lines that follow.
TEST_F(FrontEnd, DeviceLinesSeeModelsAndGlobalNetsMadeBeforeThem) {
  auto read = [](int format, const char* text) {
    std::string path = ::testing::TempDir() + "zov_tables.net";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
    ctl().format[0] = format;
    db().current = 0;
    parse_schematic_netlist(path);
    std::remove(path.c_str());
    auto* top = static_cast<SubcktRecord*>(lookup_name(db().block.subckts, "TOP"));
    EXPECT_NE(top, nullptr);
    return top;
  };
  auto device = [](SubcktRecord* c, const char* name) {
    return static_cast<DeviceRecord*>(lookup_name(c->devices, name));
  };
  SubcktRecord* top = read(1,
                           "*.SCHMODEL NCH NMOS\n.GLOBAL VDD\n.SUBCKT TOP A B\n"
                           "M1 A B VDD VDD NCH\nM2 A B VDD VDD NCH\n*.SCHMODEL NCH PMOS\n"
                           "M3 A B VDD VDD NCH\nM4 A B VDD VDD NCH\n.ENDS\n");
  ASSERT_NE(top, nullptr);
  auto* global_nch = static_cast<ModelRecord*>(lookup_name(db().block.models, "NCH"));
  auto* local_nch = static_cast<ModelRecord*>(lookup_name(top->models, "NCH"));
  ASSERT_NE(global_nch, nullptr);
  ASSERT_NE(local_nch, nullptr);
  for (const char* d : {"M1", "M2"}) EXPECT_EQ(device(top, d)->model, global_nch) << d;
  for (const char* d : {"M3", "M4"}) EXPECT_EQ(device(top, d)->model, local_nch) << d;
  EXPECT_EQ(device_type_of(device(top, "M4")), 7);  // the circuit's own card: p-channel

  SetUp();
  top = read(2,
             "*.SCHMODEL NCH NMOS\n.SUBCKT TOP A B\nM1 A B A B NCH\nM2 A $G_X B B NCH\n"
             "M3 $G_X B A B NCH\nM4 A B $G_X B NCH\n.ENDS\n");
  ASSERT_NE(top, nullptr);
  auto* g = static_cast<NetRecord*>(lookup_name(db().block.nets, "$G_X"));
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->flags & NET_GLOBAL);
  EXPECT_EQ(lookup_name(top->nets, "$G_X"), nullptr);
  EXPECT_EQ(device(top, "M2")->pins[1].net, g);
  EXPECT_EQ(device(top, "M3")->pins[0].net, g);
  EXPECT_EQ(device(top, "M4")->pins[2].net, g);
}

TEST_F(FrontEnd, SourceLinesSkipUnsupportedStatements) {
  set_spice_char_classes();
  std::string path = ::testing::TempDir() + "zov_lines.sp";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("* a comment\nV1 A B 1\n+ C D\n*.PINS A B\n* PINS A B\nR1 A\n+ B 10\n.OPTION X\n.SUBCKT T\n",
             f);
  std::fclose(f);
  lex().fp = std::fopen(path.c_str(), "rb");
  lex().fresh = true;
  std::vector<std::string> lines;
  while (const std::string* l = read_joined_line()) lines.push_back(*l);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "*.PINS A B");
  EXPECT_EQ(lines[1], "R1 A   B 10");
  EXPECT_EQ(lines[2], ".SUBCKT T");
  std::fclose(lex().fp);
  lex().fp = nullptr;
  std::remove(path.c_str());
}

// Lines are taken from the stream's buffer in pieces: lines of every length
// up to the longest allowed, lying across the buffer's refills, keep their
// NUL, CR and other bytes; a line without a newline at the end of the file
// is read; the first line one byte too long stops the run with its number.
TEST_F(FrontEnd, SourceLinesAcrossTheStreamBuffer) {
  set_cdl_char_classes();
  std::string path = ::testing::TempDir() + "zov_buffer.cdl";
  std::vector<std::string> expected;
  std::string text;
  for (int i = 0; i < 700; ++i) {
    size_t length = size_t(i * 131 % 4093) + 1;
    if (i == 7) length = kMaxPhysicalLine - 1;
    std::string line = "R";
    for (size_t k = 1; k < length; ++k) line += "ab\0\r\xff "[(k * 7 + size_t(i)) % 7];
    expected.push_back(line);
    while (!expected.back().empty() && expected.back().back() == '\r') expected.back().pop_back();
    text += line;
    if (i + 1 < 700) text += i % 3 ? "\n" : "\r\n";
  }
  auto read_all = [&](const std::string& contents) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
    reset_lexer();
    set_cdl_char_classes();
    lex().fp = std::fopen(path.c_str(), "rb");
    std::vector<std::string> lines;
    std::string buffer;
    while (read_source_line(buffer) != kEndOfFile) lines.push_back(buffer);
    return lines;
  };
  EXPECT_EQ(read_all(text), expected);
  EXPECT_EQ(lex().phys, 700);
  std::fclose(lex().fp);
  lex().fp = nullptr;

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = 0;
  try {
    read_all(text + "\n" + std::string(3000, 'R') + "\n" + std::string(kMaxPhysicalLine, 'R') + "\n");
  } catch (const platform::ProgramExit& e) {
    code = e.code;
  }
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 10);
  EXPECT_NE(err.find("LINE :702 "), std::string::npos) << err;
  EXPECT_NE(err.find("Line length is more than 4096 bytes."), std::string::npos) << err;
  std::fclose(lex().fp);
  lex().fp = nullptr;
  std::remove(path.c_str());
}

TEST_F(FrontEnd, ExpressionsEvaluateLeftToRight) {
  set_hspice_char_classes();
  auto param = [](const char* n, double v) {
    ParamRecord* p = new_parameter(db().block.params, n);
    p->value = p->default_value = v;
  };
  param("A", 10);
  param("B", 3);
  param("C", 2);
  EXPECT_FLOAT_EQ(float(evaluate_expression(parse_param_expression("A-B-C", 0), nullptr, db().block.params)), 5);
  EXPECT_FLOAT_EQ(float(evaluate_expression(parse_param_expression("-A*B", 0), nullptr, db().block.params)), -30);
  EXPECT_FLOAT_EQ(float(evaluate_expression(parse_param_expression("--A", 0), nullptr, db().block.params)), 10);
  EXPECT_FLOAT_EQ(float(evaluate_expression(parse_param_expression("2*(A+1U)", 0), nullptr, db().block.params)), 20.000002f);
  EXPECT_EQ(parse_param_expression("A*B", 0), parse_param_expression("A*B", 0));
  set_current_line("X");
  for (const char* bad : {"2*(A+1", "A+", "A A", ")A", "*A", "Z+1"})
    EXPECT_THROW(parse_param_expression(bad, 0), LineAbort) << bad;
}

TEST_F(FrontEnd, EchoMarksTheToken) {
  testing::internal::CaptureStdout();
  set_current_line("R1 A B XYZ");
  lex().tok_start = 7;
  lex().tok_end = 10;
  echo_error_line(7, 10);
  set_current_line("");
  echo_error_line(0, 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "R1 A B <<XYZ>>\n\n<<>>\n\n");
}

TEST_F(FrontEnd, FifteenthErrorStops) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  set_current_line("bad");
  for (int i = 0; i < 14; ++i) EXPECT_THROW(abort_line_with_message("x"), LineAbort);
  EXPECT_THROW(abort_line_with_message("^a warning"), LineAbort);
  EXPECT_EQ(msg().warnings, 1);
  try {
    abort_line_with_message("x");
    FAIL();
  } catch (const platform::ProgramExit& e) {
    EXPECT_EQ(e.code, 10);
  }
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Too many errors. ZOV run cancelled."), std::string::npos);
}

// Merged devices are named after their members with the separators between
// them, and each is found in its circuit's table under that name: the hash
// worked out from the members' hashes is the name's own, with a separator
// and without one, for parallel merges of merged devices and for series.
TEST_F(FrontEnd, MergedDevicesAreFoundUnderTheirJoinedNames) {
  for (char sep : {'|', '\0'}) {
    SetUp();
    ctl().parallel_char = sep;
    ctl().series_char = sep ? '+' : '\0';
    std::string path = ::testing::TempDir() + "zov_merged.net";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(".SUBCKT TOP A B D\nR1 A B 10\nR2 A B 10\nR3 A B 10\nR4 A B 10\nR5 A B 10\n"
               "RLONGER_NAME B C 5\nR7 C D 5\n.ENDS\n",
               f);
    std::fclose(f);
    ctl().format[0] = 1;
    db().current = 0;
    parse_schematic_netlist(path);
    std::remove(path.c_str());
    auto* top = static_cast<SubcktRecord*>(lookup_name(db().block.subckts, "TOP"));
    ASSERT_NE(top, nullptr);
    // The resistors' model merges in series and in parallel.
    ModelRecord* res = get_builtin_model("RESISTOR", "RES", true);
    ASSERT_NE(res, nullptr);
    res->flags |= MF_SMERGE | MF_PMERGE;
    for_each_entry<DeviceRecord>(top->devices, [&](DeviceRecord* d) { d->model = res; });
    merge_series_parallel(top);
    std::vector<std::string> names;
    for_each_entry<DeviceRecord>(top->devices, [&](DeviceRecord* d) {
      names.push_back(d->name);
      EXPECT_EQ(d->hash, hash_name(d->name)) << d->name;
      EXPECT_EQ(lookup_name(top->devices, d->name), d) << d->name;
    });
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u) << int(sep);
    // Five alike in parallel: merged pair by pair, a merged device again.
    EXPECT_EQ(std::count(names[0].begin(), names[0].end(), 'R'), 5) << names[0];
    EXPECT_EQ(names[0].size(), sep ? 14u : 10u) << names[0];
    // The two in series, in the order the shared net lists them.
    const std::string a = "RLONGER_NAME", b = "R7", j = sep ? "+" : "";
    EXPECT_TRUE(names[1] == a + j + b || names[1] == b + j + a) << names[1];
  }
}
}  // namespace
}  // namespace zov
