// Parameter expressions: an expression text becomes a postfix token list once
// per distinct text and is evaluated against a subckt's parameters and the
// global ones whenever a device or parameter needs its value.
#include <cctype>
#include <cmath>
#include <vector>

#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/netdb.h"
#include "netcompare/frontend/readers.h"

namespace zov {

namespace {
// Parses parameter expressions into postfix lists and evaluates them on a small value stack.
// parse_param_expression checks the text while it builds an infix list, converts that by operator
// precedence and stores the result under its text. evaluate_expression first loads the current
// values of the variables into their symbols and then runs the postfix list. Symbols in
// db().symbols are shared by all expressions, and the operators must be entered there before
// anything else because evaluation identifies them by sequence number. evaluate_parameter_token is
// the entry for a single token that may be a number, a parameter name or an expression.
enum SymKind { S_UNARY = 1, S_BINARY = 2, S_OPERAND = 3, S_OPEN = 4, S_CLOSE = 5, S_END = 6 };

// One symbol serves each distinct operator, constant or variable name. A constant keeps its value
// from parsing on, while a variable's value is overwritten at each evaluation that uses it.
struct Symbol : EntryHeader {
  int32_t kind = 0;
  int32_t precedence = 0;
  float value = 0;
  bool has_value = false;
};

struct TokNode {
  Symbol* sym = nullptr;
  TokNode* next = nullptr;
};

bool g_operators_entered = false;
}  // namespace

struct ParsedExpression : EntryHeader {
  TokNode* infix = nullptr;
  TokNode* postfix = nullptr;
  TokNode* vars = nullptr;
};

// Needed when the symbol table is started afresh: the next parse then looks for the operators
// again and enters them if they are gone.
void reset_expressions() { g_operators_entered = false; }

namespace {
Symbol* symbol(const std::string& name) {
  return static_cast<Symbol*>(lookup_name(db().symbols, name));
}

// The order of this list is part of the evaluator's contract. Entered into an empty table, the
// blank gets sequence 0, '@' gets 3 and '*', '/', '+', '-' get 4 to 7, the numbers
// evaluate_expression switches on. Inserting or moving a row changes what an operator computes.
void enter_operators() {
  struct Op {
    const char* name;
    int kind, prec;
  } ops[] = {{" ", S_END, -1},    {"(", S_OPEN, -1},  {")", S_CLOSE, -1}, {"@", S_UNARY, 6},
             {"*", S_BINARY, 5},  {"/", S_BINARY, 5}, {"+", S_BINARY, 4}, {"-", S_BINARY, 4}};
  for (const Op& o : ops) {
    Symbol* s = add_entry<Symbol>(db().symbols, o.name);
    s->kind = o.kind;
    s->precedence = o.prec;
  }
}

struct Builder {
  TokNode* head = nullptr;
  TokNode* tail = nullptr;
  void append(Symbol* s) {
    TokNode* n = arena_new<TokNode>();
    n->sym = s;
    if (tail) tail->next = n;
    else head = n;
    tail = n;
  }
};

// Parameters of the subckt being read are tried before the global ones. With no current subckt the
// global table alone decides.
bool is_param(const std::string& name) {
  SubcktRecord* s = db().current_subckt;
  if (s && lookup_name(s->parameters, name)) return true;
  return lookup_name(db().block.params, name) != nullptr;
}

// The bounds a and b count from the start of the expression, and offset moves them to their place
// in the line, so the message marks the faulty part.
[[noreturn]] void expr_error(size_t offset, size_t a, size_t b, const char* text) {
  LexState& L = lex();
  L.tok_start = offset + a;
  L.tok_end = offset + b;
  abort_line_with_message("%s", text);
}
}  // namespace

ParsedExpression* parse_param_expression(const std::string& text_in, size_t offset) {
  DbState& D = db();
  if (!g_operators_entered) {
    g_operators_entered = true;
    if (!lookup_name(D.symbols, " ")) enter_operators();
  }
  std::string text = text_in;
  LexState& L = lex();
  // Delimiters become blanks instead of being removed, which keeps the length and so the offsets
  // used by expr_error.
  for (char& c : text)
    if (L.cls[static_cast<unsigned char>(c)] & (CC_OPEN | CC_CLOSE)) c = ' ';
  // A text seen before reuses its lists. This works across subckts because variables are looked up
  // again at each evaluation.
  if (auto* e = static_cast<ParsedExpression*>(lookup_name(D.expressions, text))) return e;
  Builder infix, vars;
  bool expect_operand = true;
  int depth = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    size_t start = i;
    if (std::isalpha(static_cast<unsigned char>(c))) {
      std::string name;
      while (i < n && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' ||
                       text[i] == '$'))
        name += char(std::toupper(static_cast<unsigned char>(text[i++])));
      if (name.size() >= 135)
        expr_error(offset, start, i, format_text("Word <<%s>> was truncated.", name.c_str()).c_str());
      Symbol* s = symbol(name);
      if (s) {
        if (expect_operand && s->kind == S_BINARY)
          expr_error(offset, start, i, "Binary operator in illegal position.");
        if (!expect_operand) expr_error(offset, start, i, "Binary operator expected.");
      } else {
        if (!expect_operand) expr_error(offset, start, i, "Operand follows ) or another operand.");
        if (!is_param(name)) expr_error(offset, start, i, "Undefined variable in the expression.");
        s = add_entry<Symbol>(D.symbols, name.c_str());
        s->kind = S_OPERAND;
      }
      infix.append(s);
      // A variable used twice is listed twice, which merely loads the same value again.
      vars.append(s);
      expect_operand = false;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      if (!expect_operand) {
        while (i < n && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
        expr_error(offset, start, i, "Constant in illegal position.");
      }
      std::string con;
      while (i < n && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
        con += text[i++];
      // An 'E' starts an exponent only if a digit or sign follows; otherwise letters are taken as
      // a suffix. "1E-3" and "10K" are thus one constant each, while in "2E3K" the K is left over
      // and fails as a misplaced operand.
      if (i < n && (text[i] == 'E' || text[i] == 'e') && i + 1 < n &&
          (std::isdigit(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '+' ||
           text[i + 1] == '-')) {
        con += 'E';
        ++i;
        if (text[i] == '+' || text[i] == '-') con += text[i++];
        while (i < n && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
          con += text[i++];
      } else {
        while (i < n && std::isalpha(static_cast<unsigned char>(text[i])))
          con += char(std::toupper(static_cast<unsigned char>(text[i++])));
      }
      Symbol* s = symbol(con);
      if (!s) {
        // The token bounds are set first so that an error from parse_number marks this constant.
        L.tok_start = offset + start;
        L.tok_end = offset + i;
        double v = parse_number(con, false);
        s = add_entry<Symbol>(D.symbols, con.c_str());
        s->kind = S_OPERAND;
        s->value = float(v);
        s->has_value = true;
      }
      infix.append(s);
      expect_operand = false;
      continue;
    }
    ++i;
    Symbol* s = symbol(std::string(1, c));
    // '@' stands for unary minus internally, so it is refused when written in the text.
    if (!s || c == ' ' || c == '@') expr_error(offset, start, i, "Unrecognized symbol in expression.");
    if (expect_operand) {
      if (c == ')') expr_error(offset, start, i, "Unexpected right parenthesis.");
      // A unary plus has no effect and is dropped, while a unary minus is swapped for '@'. In
      // "2*-3" this gives 2 * @ 3, and the postfix form 2 3 @ * yields -6.
      if (c == '+') continue;
      if (c == '-') s = symbol("@");
      else if (s->kind == S_BINARY) expr_error(offset, start, i, "Unexpected binary operator.");
      if (s->kind == S_OPEN) ++depth;
      infix.append(s);
      continue;
    }
    if (s->kind != S_BINARY && s->kind != S_CLOSE)
      expr_error(offset, start, i, "Expecting binary operator or ).");
    if (s->kind == S_CLOSE) {
      if (--depth < 0) expr_error(offset, start, i, "Too many right paranthesis.");
    } else {
      // A ')' leaves expect_operand false, since an operator or another ')' must follow it.
      expect_operand = true;
    }
    infix.append(s);
  }
  if (depth != 0) expr_error(offset, 0, n, "Number of left and right parentheses incorrect.");
  // Catches an empty expression as well as one that ends in an operator.
  if (expect_operand) expr_error(offset, 0, n, "Input expression is incomplete.");
  Symbol* end = symbol(" ");
  if (!end) fatal_error("Internal error. Couldn't locate end of expression lexicon.");
  infix.append(end);
  // Postfix conversion.
  Builder post;
  std::vector<Symbol*> stack;
  for (TokNode* t = infix.head; t; t = t->next) {
    Symbol* s = t->sym;
    switch (s->kind) {
      case S_OPERAND: post.append(s); break;
      case S_OPEN: stack.push_back(s); break;
      case S_CLOSE:
        while (!stack.empty() && stack.back()->kind != S_OPEN) {
          post.append(stack.back());
          stack.pop_back();
        }
        if (!stack.empty()) stack.pop_back();
        break;
      case S_END:
        while (!stack.empty()) {
          if (stack.back()->kind != S_OPEN) post.append(stack.back());
          stack.pop_back();
        }
        post.append(s);
        break;
      default:
        // Equal precedence pops, which makes binary operators group from the left: "8-3-2" becomes
        // 8 3 - 2 - and gives 3. The '@' is exempt, because in "--2" popping the first one would
        // place it ahead of its operand.
        while (!stack.empty() && stack.back()->kind != S_OPEN &&
               (stack.back()->precedence > s->precedence ||
                (stack.back()->precedence == s->precedence && s->precedence != 6))) {
          post.append(stack.back());
          stack.pop_back();
        }
        if (stack.size() >= 50) abort_line_with_message("Internal error. Stack is full.");
        stack.push_back(s);
    }
  }
  // Stored only after the whole text has passed, so a text that aborts is checked again next time.
  ParsedExpression* e = add_entry<ParsedExpression>(D.expressions, text.c_str());
  e->infix = infix.head;
  e->postfix = post.head;
  e->vars = vars.head;
  return e;
}

double evaluate_expression(ParsedExpression* e, SubcktRecord* subckt, const NameTable& globals) {
  // Format 2 lets a subckt's own parameter hide the global one; the other formats prefer the
  // global. Either way the second table is tried if the first lacks the name.
  bool pspice = db().format[db().current] == 2;
  for (TokNode* v = e->vars; v; v = v->next) {
    const std::string name = v->sym->name;
    ParamRecord* p = nullptr;
    auto local = [&]() {
      return subckt ? static_cast<ParamRecord*>(lookup_name(subckt->parameters, name)) : nullptr;
    };
    auto global = [&]() { return static_cast<ParamRecord*>(lookup_name(globals, name)); };
    p = pspice ? local() : global();
    if (!p) p = pspice ? global() : local();
    if (!p) fatal_error("Internal error. Undefined variable in the expression.");
    v->sym->value = float(p->value);
    v->sym->has_value = true;
  }
  std::vector<float> stack;
  int32_t code_of_minus = 3;
  for (TokNode* t = e->postfix; t; t = t->next) {
    Symbol* s = t->sym;
    if (s->kind == S_OPERAND) {
      if (!s->has_value) fatal_error("Internal error.Cannot get value for nonoperand.");
      if (stack.size() >= 50) fatal_error("Internal error. Stack is full.");
      stack.push_back(s->value);
    } else if (s->kind == S_UNARY) {
      if (stack.empty()) fatal_error("Internal error. Stack is empty.");
      if (s->sequence != code_of_minus) fatal_error("Internal error. Invalid unary token : %d.", int(s->sequence));
      stack.back() = -stack.back();
    } else if (s->kind == S_BINARY) {
      if (stack.size() < 2) fatal_error("Internal error. Stack is empty.");
      // The right operand is on top of the stack. For 8 3 - this takes r = 3 and l = 8 and leaves
      // 5.
      float r = stack.back();
      stack.pop_back();
      float l = stack.back();
      float v;
      switch (s->sequence) {
        case 4: v = l * r; break;
        case 5:
          if (r == 0) fatal_error("Zero divisor.");
          v = l / r;
          break;
        case 6: v = l + r; break;
        case 7: v = l - r; break;
        default: fatal_error("Internal error. Invalid binary token : %d.", int(s->sequence));
      }
      stack.back() = v;
    } else if (s->kind == S_END) {
      // The end symbol closes each postfix list, and exactly one value must be left when it is
      // reached.
      if (stack.empty()) fatal_error("Internal error. Stack is empty.");
      float v = stack.back();
      stack.pop_back();
      if (!stack.empty()) fatal_error("Internal error. Incorrect expression.");
      return v;
    }
  }
  fatal_error("Internal error. Incorrect expression.");
}

double evaluate_parameter_token(const std::string& token) {
  LexState& L = lex();
  if (token.empty()) abort_line_with_message("Error evaluating numeric token.");
  unsigned char c0 = static_cast<unsigned char>(token[0]);
  std::string t = token;
  size_t offset = L.tok_start;
  if (L.cls[c0] & CC_OPEN) {
    // The enclosing delimiters are cut off, and the offset moves by one so that error positions
    // still match the line.
    t = token.size() >= 2 ? token.substr(1, token.size() - 2) : "";
    ++offset;
  } else if (!std::isalpha(c0)) {
    return parse_number(token, false);
  }
  if (auto* p = static_cast<ParamRecord*>(lookup_name(db().block.params, t))) return p->value;
  SubcktRecord* saved = db().current_subckt;
  // With no current subckt, is_param looks among the global parameters alone, matching the null
  // subckt passed to the evaluation below.
  db().current_subckt = nullptr;
  ParsedExpression* e = parse_param_expression(t, offset);
  db().current_subckt = saved;
  return evaluate_expression(e, nullptr, db().block.params);
}

}  // namespace zov
