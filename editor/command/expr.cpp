/*
 * Evaluates an expression standing in the command line and puts its result there as text in its
 * place. evaluate_at() runs a Parser from the given position: next() cuts the line into tokens,
 * expanding macros on the way, and a chain of methods from expr() down to primary() computes the
 * value while parsing. There is no syntax tree, so each operand is evaluated as soon as it is
 * read. Reading ends at the bracket that closes the outermost level. The parser works directly on
 * the shared scan state sc, and errors leave through error(), which does not return.
 */
#include "editor/command/expr.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "editor/command/cmderr.h"
#include "editor/command/keywords.h"
#include "editor/command/macro.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "platform/files.h"

namespace editor {

// Each hook may be unset and is tested before its call; the fallbacks are a resolution step of 1,
// -1 for CELL and 0 for LIST_EXISTS.
ExprHooks expr_hooks;

namespace {

constexpr double kPi = 3.14159265358979323846;

// is_rel() tests a range, so the six comparisons from T_LT to T_NE must stay together, with no
// other token between them.
enum Tok { T_END, T_NUM, T_TEXT, T_FUNC, T_OPEN, T_CLOSE, T_PLUS, T_MINUS, T_MUL, T_DIV, T_COMMA,
           T_LT, T_GT, T_LE, T_GE, T_EQ, T_NE, T_AND, T_OR };

enum Kind { K_NUM, K_POINT, K_TEXT };

// A number uses x alone, a point x and y, a text only the text. Truth values are plain numbers, 1
// and 0.
struct Value {
  Kind kind = K_NUM;
  double x = 0, y = 0;
  std::string text;
};

enum Func {
  F_ABS, F_ATAN, F_CELL, F_CHAR, F_CHAR_TO_N, F_CMP, F_COS, F_DEVICE_EXISTS, F_DIR_EXISTS,
  F_FILE_EXISTS, F_FILE_TIME, F_INT, F_LEN, F_LIST_EXISTS, F_MACRO_EXISTS, F_MAX, F_MIN,
  F_N_TO_CHAR, F_POS1, F_POS2, F_POSN, F_ROUND, F_ROUND1, F_ROUND2, F_SIN, F_TAN, F_SQRT,
  F_STD_COORD, F_VALID_CELL_NAME, F_VALID_INT, F_VALID_ITEM_NAME, F_VALID_LIST_NAME,
  F_VALID_LAYER, F_VALID_REAL, F_X, F_Y, F_X0, F_Y0, F_X1, F_Y1, F_XCMP, F_XN, F_YN
};

struct FuncName {
  const char* name;
  Func f;
};
// Searched from the start for the whole upper-case word, so X0 is not mistaken for X and the order
// of the entries does not matter.
const FuncName kFuncs[] = {
    {"ABS", F_ABS}, {"ATAN", F_ATAN}, {"CELL", F_CELL}, {"CHAR", F_CHAR}, {"CHAR_TO_N", F_CHAR_TO_N},
    {"CMP", F_CMP}, {"COS", F_COS}, {"DEVICE_EXISTS", F_DEVICE_EXISTS}, {"DIR_EXISTS", F_DIR_EXISTS},
    {"FILE_EXISTS", F_FILE_EXISTS}, {"FILE_TIME", F_FILE_TIME}, {"INT", F_INT}, {"LEN", F_LEN},
    {"LIST_EXISTS", F_LIST_EXISTS}, {"MACRO_EXISTS", F_MACRO_EXISTS}, {"MAX", F_MAX}, {"MIN", F_MIN},
    {"N_TO_CHAR", F_N_TO_CHAR}, {"POS1", F_POS1}, {"POS2", F_POS2}, {"POSN", F_POSN},
    {"ROUND", F_ROUND}, {"ROUND1", F_ROUND1}, {"ROUND2", F_ROUND2}, {"SIN", F_SIN}, {"TAN", F_TAN},
    {"SQRT", F_SQRT}, {"STD_COORD", F_STD_COORD}, {"VALID_CELL_NAME", F_VALID_CELL_NAME},
    {"VALID_INT", F_VALID_INT}, {"VALID_ITEM_NAME", F_VALID_ITEM_NAME},
    {"VALID_LIST_NAME", F_VALID_LIST_NAME}, {"VALID_LAYER", F_VALID_LAYER},
    {"VALID_REAL", F_VALID_REAL}, {"X", F_X}, {"Y", F_Y}, {"X0", F_X0}, {"Y0", F_Y0}, {"X1", F_X1},
    {"Y1", F_Y1}, {"XCMP", F_XCMP}, {"XN", F_XN}, {"YN", F_YN}};

// Functions whose (first, or only) argument is a text position.
bool text_argument(Func f, int argno) {
  switch (f) {
    case F_CHAR_TO_N: case F_MACRO_EXISTS: case F_LIST_EXISTS: case F_DEVICE_EXISTS:
    case F_DIR_EXISTS: case F_FILE_TIME: case F_FILE_EXISTS: case F_STD_COORD: case F_CELL:
    case F_LEN: case F_VALID_CELL_NAME: case F_VALID_INT: case F_VALID_ITEM_NAME:
    case F_VALID_LIST_NAME: case F_VALID_LAYER: case F_VALID_REAL:
      return argno == 0;
    case F_CHAR: return argno == 1;
    case F_CMP: case F_XCMP: return true;
    default: return false;
  }
}

// The functions for which empty brackets, as in LEN(), give the text "0" at once instead of being
// applied. Other text functions, such as CELL, receive an empty text instead.
bool empty_is_zero(Func f) {
  switch (f) {
    case F_LEN: case F_MACRO_EXISTS: case F_LIST_EXISTS: case F_DEVICE_EXISTS: case F_DIR_EXISTS:
    case F_FILE_TIME: case F_FILE_EXISTS: case F_VALID_REAL: case F_VALID_LAYER:
    case F_VALID_ITEM_NAME: case F_VALID_LIST_NAME: case F_VALID_CELL_NAME: case F_VALID_INT:
      return true;
    default: return false;
  }
}

[[noreturn]] void syntax() { error("Syntax error"); }

// Catches infinity as well as not-a-number, so neither can travel further through a calculation.
double checked(double v) {
  if (!std::isfinite(v)) error("Numerical overflow in expression");
  return v;
}

// A recursive descent parser with one token of look-ahead in cur_. From loosest to tightest the
// levels are ||, &&, comparisons, + and -, * and /, then signs. Call first() once to load the
// first token, then run(), and end() only after that.
class Parser {
 public:
  // next() reads the character after sc.i_scan, hence the start one position back.
  explicit Parser(int start) : start_(start) { sc.i_scan = start - 1; }

  // The whole expression; returns the position of the last character.
  Value run() {
    Value v = expr();
    if (cur_ != T_END) syntax();
    return v;
  }
  int end() const { return last_; }

  void first() { next(); }

 private:
  int start_;
  int last_ = 0;
  Tok cur_ = T_END;
  double num_ = 0;
  std::string text_;
  Func func_ = F_ABS;
  char stack_[32];
  int depth_ = 0;
  int first_open_ = 0;
  bool done_ = false;
  bool text_pos_ = false;  // the next token is read as a text argument
  int rec_ = 0;

  char at(int p) const { return sc.cmd_line[p]; }

  void next() {
    // Once the outermost bracket has closed, nothing more is read. The rest of the command line is
    // neither checked nor has its macros expanded here.
    if (done_) {
      cur_ = T_END;
      return;
    }
    for (;;) {
      int p = sc.i_scan + 1;
      char c = at(p);
      if (c == ' ' || c == '\t') {
        ++sc.i_scan;
        continue;
      }
      // The macro's text becomes part of the line and is read as if typed there, so a macro may
      // supply a number, an operator or a bracket. The loop goes on from sc.i_scan, not from p,
      // and text_pos_ stays set, so the expanded text can still be a bare text argument.
      if (c == '%' && is_macro_char(at(p + 1))) {
        sc.i_scan = p;
        int s0 = sc.i0_scan;
        substitute_macro(0);
        sc.i0_scan = s0;
        continue;
      }
      // The end of the line is reached only while a bracket is still open, as the closing one
      // would have set done_. This test stands before the one for illegal characters, so that a
      // line end is not reported as one.
      if (p >= sc.i_eol) {
        sc.i0_scan = sc.i_scan = p;
        error("Unpaired %c", first_open_);
      }
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 32 || u >= 127) {
        sc.i0_scan = sc.i_scan = p;
        error("Illegal character in command string");
      }
      // A text argument may be written without quotes: LEN(abc) gives 3. A function name there is
      // read as text too, so LEN(CHAR(1,abc)) is a syntax error; an extra bracket switches back to
      // normal reading, as in LEN((CHAR(1,abc))).
      if (text_pos_ && c != '"' && c != '\'' && c != '`' && c != '~' && c != '(' && c != '{' &&
          c != ')' && c != '}' && c != ',' && c != '%') {
        text_pos_ = false;
        read_bare_text(p);
        return;
      }
      text_pos_ = false;
      sc.i0_scan = p;
      // Outside texts a word can only be a function name, and the bracket must follow without a
      // blank: "ABS (1)" is refused.
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '$' || c == '_' || c == '#') {
        std::string w;
        int q = p;
        while (is_word(at(q))) w += static_cast<char>(std::toupper(static_cast<unsigned char>(at(q++))));
        sc.i_scan = q - 1;
        char nx = at(q);
        if (nx != '(' && nx != '{') error("Expected ( or { following function name");
        for (const FuncName& fn : kFuncs)
          if (w == fn.name) {
            func_ = fn.f;
            cur_ = T_FUNC;
            return;
          }
        error("Unrecognizable function name");
      }
      // A number token never includes a sign; unary() and add_expr() deal with signs, so "2-1" is
      // three tokens.
      if ((c >= '0' && c <= '9') || c == '.') {
        int len = 0;
        scan_number(sc.cmd_line + p, &len, false);
        num_ = sc.real_value;
        sc.i_scan = p + len - 1;
        cur_ = T_NUM;
        return;
      }
      if (c == '"' || c == '\'' || c == '`' || c == '~') {
        sc.i_scan = p;
        scan_string(c, false);
        text_.assign(sc.name_text, static_cast<size_t>(sc.name_len));
        cur_ = T_TEXT;
        return;
      }
      sc.i_scan = p;
      switch (c) {
        case '(': case '{':
          if (depth_ == 0) first_open_ = c;
          // Stores the closing bracket that is expected. Beyond 32 levels the depth is still
          // counted, but the kind of bracket is no longer compared.
          if (depth_ < 32) stack_[depth_] = c == '(' ? ')' : '}';
          ++depth_;
          cur_ = T_OPEN;
          return;
        case ')': case '}':
          if (depth_ == 0) error("Mismatched brackets %c...%c", c == ')' ? '(' : '{', c);
          --depth_;
          if (depth_ < 32 && stack_[depth_] != c)
            error("Mismatched brackets %c...%c", stack_[depth_] == ')' ? '(' : '{', c);
          // Closing the outermost bracket ends the expression. The position is noted in the line
          // as it stands now, after macro expansion, which may have moved it.
          if (depth_ == 0) {
            done_ = true;
            last_ = p;
          }
          cur_ = T_CLOSE;
          return;
        case '+': cur_ = T_PLUS; return;
        case '-': cur_ = T_MINUS; return;
        case '*': cur_ = T_MUL; return;
        case '/': cur_ = T_DIV; return;
        case ',': cur_ = T_COMMA; return;
        case '<':
          if (at(p + 1) == '=') {
            ++sc.i_scan;
            cur_ = T_LE;
          } else {
            cur_ = T_LT;
          }
          return;
        case '>':
          if (at(p + 1) == '=') {
            ++sc.i_scan;
            cur_ = T_GE;
          } else {
            cur_ = T_GT;
          }
          return;
        case '=':
          if (at(p + 1) != '=') error("Character used in improper context");
          ++sc.i_scan;
          cur_ = T_EQ;
          return;
        case '!':
          if (at(p + 1) != '=') error("Character used in improper context");
          ++sc.i_scan;
          cur_ = T_NE;
          return;
        case '&':
          if (at(p + 1) != '&') error("Character used in improper context");
          ++sc.i_scan;
          cur_ = T_AND;
          return;
        case '|':
          if (at(p + 1) != '|') error("Character used in improper context");
          ++sc.i_scan;
          cur_ = T_OR;
          return;
        default:
          error("Character used in improper context");
      }
    }
  }

  static bool is_word(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' ||
           c == '_' || c == '#';
  }

  // Collects text up to a comma, a bracket, a lone '%' or an unprintable character, expanding
  // macros in the middle. Letters become upper case. Blanks before the text were skipped by
  // next(), but those inside or at its end are kept: LEN(ab ) gives 3.
  void read_bare_text(int p) {
    text_.clear();
    for (;;) {
      char c = at(p);
      unsigned char u = static_cast<unsigned char>(c);
      if (c == '%' && is_macro_char(at(p + 1))) {
        sc.i_scan = p;
        int s0 = sc.i0_scan;
        substitute_macro(0);
        sc.i0_scan = s0;
        p = sc.i_scan + 1;
        continue;
      }
      if (u < 32 || c == ',' || c == '(' || c == ')' || c == '{' || c == '}' || c == '%' || u >= 127) break;
      text_ += static_cast<char>(std::toupper(u));
      ++p;
    }
    sc.i_scan = p - 1;
    cur_ = T_TEXT;
  }

  void expect(Tok t) {
    if (cur_ != t) syntax();
    next();
  }

  void enter() {
    // Each nested expression and each sign costs one level, so "((((..." or "- - - ..." ends in an
    // error message instead of exhausting the program's stack.
    if (++rec_ > 150) error("Parser stack overflow");
  }
  void leave() { --rec_; }

  Value expr() {
    enter();
    Value v = and_expr();
    // Both sides are always evaluated: (1 || 1/0) still fails with the division error. The
    // operands are checked only when an operator is present, so a lone text or point passes
    // through unchanged.
    while (cur_ == T_OR) {
      next();
      Value r = and_expr();
      need_num(v);
      need_num(r);
      v.x = (v.x != 0 || r.x != 0) ? 1 : 0;
    }
    leave();
    return v;
  }

  Value and_expr() {
    Value v = cmp_expr();
    while (cur_ == T_AND) {
      next();
      Value r = cmp_expr();
      need_num(v);
      need_num(r);
      v.x = (v.x != 0 && r.x != 0) ? 1 : 0;
    }
    return v;
  }

  static bool is_rel(Tok t) { return t >= T_LT && t <= T_NE; }

  Value cmp_expr() {
    Value v = add_expr();
    if (!is_rel(cur_)) return v;
    Tok op = cur_;
    next();
    Value r = add_expr();
    // Comparisons do not chain: (1 < 2 < 3) is a syntax error and has to be written with && or
    // brackets.
    if (is_rel(cur_)) syntax();
    Value out;
    // Points can be tested for equality only, with both coordinates exactly equal. Texts fail in
    // need_num() below; CMP and XCMP are there for them.
    if (v.kind == K_POINT && r.kind == K_POINT && (op == T_EQ || op == T_NE)) {
      bool eq = v.x == r.x && v.y == r.y;
      out.x = (op == T_EQ) == eq ? 1 : 0;
      return out;
    }
    need_num(v);
    need_num(r);
    bool b = false;
    switch (op) {
      case T_LT: b = v.x < r.x; break;
      case T_GT: b = v.x > r.x; break;
      case T_LE: b = v.x <= r.x; break;
      case T_GE: b = v.x >= r.x; break;
      case T_EQ: b = v.x == r.x; break;
      default: b = v.x != r.x; break;
    }
    out.x = b ? 1 : 0;
    return out;
  }

  Value add_expr() {
    Value v = mul_expr();
    while (cur_ == T_PLUS || cur_ == T_MINUS) {
      bool minus = cur_ == T_MINUS;
      next();
      Value r = mul_expr();
      // Both sides must be of the same kind: two numbers, or two points taken coordinate by
      // coordinate. (1,2)+3 is a syntax error.
      if (v.kind != r.kind || v.kind == K_TEXT) syntax();
      v.x = checked(minus ? v.x - r.x : v.x + r.x);
      if (v.kind == K_POINT) v.y = checked(minus ? v.y - r.y : v.y + r.y);
    }
    return v;
  }

  Value mul_expr() {
    Value v = unary();
    while (cur_ == T_MUL || cur_ == T_DIV) {
      bool div = cur_ == T_DIV;
      next();
      Value r = unary();
      if (v.kind == K_TEXT || r.kind == K_TEXT) syntax();
      if (div) {
        if (r.kind != K_NUM) syntax();
        if (r.x == 0) error("Cannot divide by 0");
        v.x = checked(v.x / r.x);
        if (v.kind == K_POINT) v.y = checked(v.y / r.x);
      } else {
        if (v.kind == K_POINT && r.kind == K_POINT) syntax();
        // The product is the same either way round, so the point is moved to the left and the
        // scaling below needs one form: 2*(3,4) gives (6, 8). Point times point was refused just
        // before.
        if (r.kind == K_POINT) std::swap(v, r);
        v.x = checked(v.x * r.x);
        if (v.kind == K_POINT) v.y = checked(v.y * r.x);
      }
    }
    return v;
  }

  Value unary() {
    // A sign binds tighter than * and /, and signs may be repeated, as in "- -3".
    if (cur_ == T_PLUS || cur_ == T_MINUS) {
      bool minus = cur_ == T_MINUS;
      next();
      enter();
      Value v = unary();
      leave();
      if (v.kind == K_TEXT) syntax();
      if (minus) {
        v.x = -v.x;
        v.y = -v.y;
      }
      return v;
    }
    return primary();
  }

  static void need_num(const Value& v) {
    if (v.kind != K_NUM) syntax();
  }

  Value primary() {
    Value v;
    switch (cur_) {
      case T_NUM:
        v.x = num_;
        next();
        return v;
      case T_TEXT:
        v.kind = K_TEXT;
        v.text = text_;
        next();
        return v;
      case T_OPEN: {
        next();
        Value a = expr();
        // A comma inside plain brackets makes a point of two numbers. Without one the brackets
        // only group, and any kind of value passes through, texts included.
        if (cur_ == T_COMMA) {
          next();
          Value b = expr();
          need_num(a);
          need_num(b);
          expect(T_CLOSE);
          Value p;
          p.kind = K_POINT;
          p.x = a.x;
          p.y = b.x;
          return p;
        }
        expect(T_CLOSE);
        return a;
      }
      case T_FUNC: return function();
      default: syntax();
    }
  }

  // One argument, read as a text when the function takes a text there.
  Value argument(Func f, int argno) {
    if (text_argument(f, argno)) {
      // A missing text counts as an empty one, so CMP(,A) compares "" with "A". A missing number
      // reaches expr() and ends as a syntax error.
      if (cur_ == T_CLOSE || cur_ == T_COMMA) {  // an empty argument
        Value v;
        v.kind = K_TEXT;
        return v;
      }
    }
    return expr();
  }

  static double integer_arg(const Value& v) {
    if (v.kind != K_NUM) syntax();
    // The bound of 2147483647 on either side keeps the callers' conversion to int in range.
    if (v.x != std::floor(v.x) || std::fabs(v.x) > 2147483647.0)
      error("Bad argument (%g) -- expected integer", v.x);
    return v.x;
  }

  static const std::string& text_of(const Value& v) {
    if (v.kind != K_TEXT) syntax();
    return v.text;
  }

  // Two points: "P, P" or "P" followed directly by a bracketed pair.
  void two_points(Value& a, Value& b) {
    a = expr();
    if (a.kind != K_POINT) syntax();
    // The comma between the points may be left out: POS1((1,2)(3,4)) is accepted.
    if (cur_ == T_COMMA) next();
    b = expr();
    if (b.kind != K_POINT) syntax();
  }

  Value function() {
    Func f = func_;
    text_pos_ = text_argument(f, 0);
    next();
    if (cur_ != T_OPEN) syntax();
    // Has to be set before next(), which already reads the first token of the argument and decides
    // there whether it is bare text. Reading the opening bracket has cleared the earlier setting.
    text_pos_ = text_argument(f, 0);
    next();
    Value out;
    if (cur_ == T_CLOSE && empty_is_zero(f)) {
      next();
      out.kind = K_TEXT;
      out.text.assign(1, '0');
      return out;
    }
    std::vector<Value> a;
    // The functions of two points and POSN allow missing commas and so collect their own
    // arguments. The others take a comma list, whose number and kinds are checked only in apply().
    switch (f) {
      case F_POS1: case F_POS2: case F_X0: case F_Y0: case F_X1: case F_Y1: {
        Value p, q;
        two_points(p, q);
        a = {p, q};
        break;
      }
      case F_POSN: {
        a.push_back(expr());
        while (cur_ == T_COMMA || cur_ == T_OPEN) {
          if (cur_ == T_COMMA) next();
          a.push_back(expr());
        }
        break;
      }
      default: {
        int argno = 0;
        a.push_back(argument(f, argno));
        while (cur_ == T_COMMA) {
          ++argno;
          text_pos_ = text_argument(f, argno);
          next();
          a.push_back(argument(f, argno));
        }
      }
    }
    expect(T_CLOSE);
    return apply(f, a);
  }

  // Rounds to the nearest multiple of R/U. With U = 1000 and R = 5, 0.0124 is 2.48 steps and gives
  // 0.01, while 0.0125 is 2.5 steps and gives 0.015. Without magnitude, halves go upward: at U = R
  // = 1, -2.5 becomes -2. With it they go away from zero, to -3.
  static double round_steps(double a, bool magnitude) {
    double U = util.div;
    double R = expr_hooks.resolution_step ? expr_hooks.resolution_step() : 1.0;
    if (R <= 0) R = 1;
    auto r = [&](double x) {
      double v = x * U / R;
      double w = std::floor(v);
      // The small allowance lets a value that binary arithmetic left just under one half still
      // round up.
      if (v - w >= 0.5 - 0.0001 / (U * R)) w += 1;
      return w * R / U;
    };
    if (!magnitude) return r(a);
    return a < 0 ? -r(-a) : r(a);
  }

  static Value num(double x) {
    Value v;
    v.x = checked(x);
    return v;
  }
  static Value point(double x, double y) {
    Value v;
    v.kind = K_POINT;
    v.x = checked(x);
    v.y = checked(y);
    return v;
  }
  static Value text(std::string s) {
    Value v;
    v.kind = K_TEXT;
    v.text = std::move(s);
    return v;
  }

  static std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
  }

  static bool all_of_sets(const std::string& s, int type, size_t max) {
    if (s.empty() || s.size() > max) return false;
    // The first character follows its own rule, apart from the rest. An empty text is not a valid
    // name.
    for (size_t i = 0; i < s.size(); ++i)
      if (!(i == 0 ? name_first_ok(type, s[i]) : name_next_ok(type, s[i]))) return false;
    return true;
  }

  static bool whole_number(const std::string& s, bool integer) {
    if (s.empty()) return false;
    int len = 0;
    ScanState save_vals;
    // scan_number() leaves its result in the shared scan state, so both values are put back after
    // this trial.
    double rv = sc.real_value;
    int32_t iv = sc.int_value;
    int k = scan_number(s.c_str(), &len, true);
    sc.real_value = rv;
    sc.int_value = iv;
    // The number must fill the whole text: "12 " with a blank behind it does not count.
    if (k == 0 || len != static_cast<int>(s.size())) return false;
    return !integer || k == kInteger;
  }

  // Returns the difference of the first unequal characters, so the sign gives the order: "B"
  // against "A" is 1. When one text is the start of the other, the next character of the longer
  // decides: "AB" against "ABC" gives -67, the code of 'C'.
  static int compare(const std::string& a, const std::string& b, bool fold) {
    auto up = [fold](unsigned char c) { return fold && c >= 'a' && c <= 'z' ? c - 32 : c; };
    size_t i = 0;
    for (; i < a.size() && i < b.size(); ++i)
      if (up(a[i]) != up(b[i])) return up(a[i]) - up(b[i]);
    if (i < a.size()) return up(a[i]);
    if (i < b.size()) return -up(b[i]);
    return 0;
  }

  Value apply(Func f, std::vector<Value>& a) {
    // N fetches a numeric argument and refuses a missing one or another kind; count fixes how many
    // arguments there are. Cases with several forms test the other forms before they call count.
    auto N = [&](size_t i) {
      if (i >= a.size() || a[i].kind != K_NUM) syntax();
      return a[i].x;
    };
    auto count = [&](size_t n) {
      if (a.size() != n) syntax();
    };
    const double deg = kPi / 180.0;
    switch (f) {
      case F_ABS:
        // ABS gives a length for a point or for two numbers: ABS(3,4) is 5.
        if (a.size() == 1 && a[0].kind == K_POINT) return num(std::hypot(a[0].x, a[0].y));
        if (a.size() == 2) return num(std::hypot(N(0), N(1)));
        count(1);
        return num(std::fabs(N(0)));
      case F_ATAN:
        // The result is in degrees, and the two forms take their values in opposite order:
        // ATAN(1,0) has y first and gives 90, while ATAN((1,0)) is the point x = 1, y = 0 and
        // gives 0.
        if (a.size() == 1 && a[0].kind == K_POINT) return num(std::atan2(a[0].y, a[0].x) / deg);
        if (a.size() == 2) return num(std::atan2(N(0), N(1)) / deg);
        count(1);
        return num(std::atan(N(0)) / deg);
      case F_CELL: {
        count(1);
        std::string s = trimmed(text_of(a[0]));
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (s.size() > 32) s.resize(32);
        return num(expr_hooks.cell ? expr_hooks.cell(s) : -1);
      }
      case F_CHAR: {
        count(2);
        int n = static_cast<int>(integer_arg(a[0]));
        const std::string& s = text_of(a[1]);
        // Positions count from 1, so an empty text has no valid index at all.
        if (n < 1 || n > static_cast<int>(s.size()))
          error("Character index (%d) out of range [1:%d]", n, static_cast<int>(s.size()));
        return text(std::string(1, s[static_cast<size_t>(n - 1)]));
      }
      case F_CHAR_TO_N: {
        count(1);
        const std::string& s = text_of(a[0]);
        return num(s.empty() ? 0 : static_cast<unsigned char>(s[0]));
      }
      case F_CMP: case F_XCMP:
        count(2);
        // CMP ignores the case of a to z and XCMP does not. Unquoted arguments were already turned
        // into upper case, so the difference shows only with quoted texts.
        return num(compare(text_of(a[0]), text_of(a[1]), f == F_CMP));
      case F_COS: count(1); return num(std::cos(N(0) * deg));
      case F_SIN: count(1); return num(std::sin(N(0) * deg));
      case F_TAN: count(1); return num(std::tan(N(0) * deg));
      case F_DEVICE_EXISTS:
        count(1);
        return num(platform::is_char_device_or_fifo(trimmed(text_of(a[0]))) ? 1 : 0);
      case F_DIR_EXISTS:
        count(1);
        return num(path_exists(trimmed(text_of(a[0]))) ? 1 : 0);
      case F_FILE_EXISTS:
        count(1);
        return num(is_regular_file(trimmed(text_of(a[0]))) ? 1 : 0);
      case F_FILE_TIME: {
        count(1);
        std::string p = trimmed(text_of(a[0]));
        if (!is_regular_file(p)) return num(0);
        auto t = platform::file_mtime(p);
        return num(t ? static_cast<double>(*t) : 0);
      }
      case F_INT: count(1); return num(std::trunc(N(0)));
      case F_LEN: count(1); return num(static_cast<double>(text_of(a[0]).size()));
      case F_LIST_EXISTS: {
        count(1);
        std::string s = trimmed(text_of(a[0]));
        if (!s.empty() && s[0] == '#') s.erase(0, 1);
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (s.size() > 16) return num(0);
        return num(expr_hooks.list_exists ? expr_hooks.list_exists(s) : 0);
      }
      case F_MACRO_EXISTS: {
        count(1);
        std::string s = trimmed(text_of(a[0]));
        if (!s.empty() && s[0] == '#') s.erase(0, 1);
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (s.empty() || s.size() > 48) return num(0);
        MacroRef r = find_macro(s, false);
        if (!r) return num(0);
        // Tells macros apart: 2 for a user macro whose level is not 0, 1 for the rest, and 0 above
        // for none.
        return num(r.user && r.user->level != 0 ? 2 : 1);
      }
      case F_MAX: count(2); return num(std::max(N(0), N(1)));
      case F_MIN: count(2); return num(std::min(N(0), N(1)));
      case F_N_TO_CHAR: {
        count(1);
        int n = static_cast<int>(integer_arg(a[0]));
        if (n < 32 || n > 126) error("Argument (%d) out of range [32:126]", n);
        return text(std::string(1, static_cast<char>(n)));
      }
      case F_POS1: return a[0];
      case F_POS2: return a[1];
      case F_X0: return num(a[0].x);
      case F_Y0: return num(a[0].y);
      case F_X1: return num(a[1].x);
      case F_Y1: return num(a[1].y);
      case F_POSN: {
        if (a.empty()) syntax();
        int n = static_cast<int>(integer_arg(a[0]));
        int pts = static_cast<int>(a.size()) - 1;
        for (size_t i = 1; i < a.size(); ++i)
          if (a[i].kind != K_POINT) syntax();
        if (n < 1 || n > pts)
          error("Too few coordinates -- Cannot select position %d from %d coordinates", n, pts);
        // The index itself sits in a[0], so point n is found at a[n] without an offset.
        return a[static_cast<size_t>(n)];
      }
      case F_ROUND: case F_ROUND1: case F_ROUND2: {
        // The three differ in how they treat exact halves. ROUND goes away from zero for a number
        // but upward for a point, ROUND1 goes away from zero for both, and ROUND2 goes upward for
        // both.
        bool mag_num = f != F_ROUND2;
        bool mag_pt = f == F_ROUND1;
        if (a.size() == 1 && a[0].kind == K_POINT)
          return point(round_steps(a[0].x, mag_pt), round_steps(a[0].y, mag_pt));
        if (a.size() == 2) return point(round_steps(N(0), mag_pt), round_steps(N(1), mag_pt));
        count(1);
        return num(round_steps(N(0), mag_num));
      }
      case F_SQRT:
        count(1);
        if (N(0) < 0) error("Cannot take sqrt(%g) of a negative number", N(0));
        return num(std::sqrt(N(0)));
      // Brings a loosely written coordinate into one form: "[1.5 2]" becomes "(1.5, 2)". Anything
      // but exactly two numbers gives the text BAD and not an error, so a command file can test
      // for it. The %g format keeps six significant digits.
      case F_STD_COORD: {
        count(1);
        const std::string& s = text_of(a[0]);
        double v[2];
        int found = 0;
        size_t i = 0;
        bool bad = false;
        while (i < s.size()) {
          char c = s[i];
          if (std::strchr(" \t&(),=[]", c)) {
            ++i;
            continue;
          }
          int len = 0;
          double rv = sc.real_value;
          int32_t iv = sc.int_value;
          int k = scan_number(s.c_str() + i, &len, true);
          double got = sc.real_value;
          sc.real_value = rv;
          sc.int_value = iv;
          if (k == 0 || found == 2) {
            bad = true;
            break;
          }
          v[found++] = got;
          i += static_cast<size_t>(len);
        }
        if (bad || found != 2) return text("BAD");
        return text(strprintf("(%g, %g)", v[0], v[1]));
      }
      case F_VALID_CELL_NAME:
        count(1);
        return num(all_of_sets(text_of(a[0]), kCellName, 32) ? 1 : 0);
      case F_VALID_INT: count(1); return num(whole_number(text_of(a[0]), true) ? 1 : 0);
      case F_VALID_REAL: count(1); return num(whole_number(text_of(a[0]), false) ? 1 : 0);
      case F_VALID_ITEM_NAME: case F_VALID_LIST_NAME:
        count(1);
        return num(all_of_sets(text_of(a[0]), kItemName, 16) ? 1 : 0);
      case F_VALID_LAYER: {
        count(1);
        const std::string& s = text_of(a[0]);
        // A text of digits is a layer number from 0 to 255 in at most three digits, so "0255"
        // fails; the length is tested first, which keeps stoi() from overflowing. Other texts are
        // looked up among the 256 layer names after conversion to upper case.
        if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos)
          return num(s.size() <= 3 && std::stoi(s) <= 255 ? 1 : 0);
        if (s.empty() || s.size() > 8) return num(0);
        std::string u = s;
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (int i = 0; i < 256; ++i)
          if (u == names.layer[i]) return num(1);
        return num(0);
      }
      case F_X: count(1); if (a[0].kind != K_POINT) syntax(); return num(a[0].x);
      case F_Y: count(1); if (a[0].kind != K_POINT) syntax(); return num(a[0].y);
      default: syntax();
    }
  }
};

std::string result_text(const Value& v) {
  switch (v.kind) {
    // Ten significant digits hide the rounding noise of binary fractions: 0.1+0.2 is written as
    // 0.3. A point is written in brackets, so that a surrounding expression can read it as a point
    // again.
    case K_NUM: return strprintf("%.10g", v.x);
    case K_POINT: return strprintf("(%.10g, %.10g)", v.x, v.y);
    default: return v.text;
  }
}

void evaluate_at(int start, const char* wrapper) {
  count_substitution();
  int saved_i0 = sc.i0_scan;
  Parser p(start);
  p.first();
  Value v = p.run();
  std::string r = result_text(v);
  // A wrapper is two characters, one put before the result and one after it; null or an empty
  // string adds nothing.
  if (wrapper && wrapper[0]) {
    r.insert(r.begin(), wrapper[0]);
    r += wrapper[1];
  }
  // Marks the stretch to be replaced, from the first character of the expression to its closing
  // bracket. The end comes from the parser, because macro expansion may have changed the length of
  // the line.
  sc.i0_scan = start;
  sc.i_scan = p.end();
  replace_scanned_text(r.c_str(), static_cast<int>(r.size()));
  if (r.empty()) {
    // Nothing to scan: the bracketed text simply disappears.
  }
  (void)saved_i0;
}

}  // namespace

// sc.i_scan must stand on the opening bracket; for the function form below, on the first letter of
// the name.
void evaluate_braced_expression(const char* wrapper) { evaluate_at(sc.i_scan, wrapper); }

void evaluate_function_expression() { evaluate_at(sc.i_scan, ""); }

// Loads the expression as the command line, so whatever was being scanned there is lost.
// Evaluation starts at the first character, and text behind the closing bracket stays in the
// answer: "{1+2}um" gives "3um".
std::string evaluate_text(const std::string& expression) {
  std::string line = expression;
  set_command_line(line.c_str(), static_cast<int>(line.size()));
  sc.i_scan = 0;
  evaluate_braced_expression("");
  return std::string(sc.cmd_line, static_cast<size_t>(sc.i_eol));
}

}  // namespace editor
