/*
 * Carries out the KEY and PROMPT commands. Each reads its whole command and checks that the
 * journal line will fit before it changes the macro or the prompt, so a rejected command leaves
 * them as they were. Both journal the text between a quote it does not contain, with percent signs
 * escaped.
 */
#include "editor/command/keyprompt.h"

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "editor/command/expr.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/macro.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"

namespace editor {

namespace {
const KeywordTable kKeyPrefixTable{{1, "F"}, {2, "SF"}, {3, "CF"}, {4, "AF"}};
}

// The '=' is optional, and a '{' starts an expression that is evaluated first. The chosen quote is
// handed back so that the caller can journal the value with it.
std::string read_key_value(char& quote, const std::string& name) {
  if (peek_char() == '=') ++sc.i_scan;
  if (peek_char() == '{') {
    ++sc.i_scan;
    evaluate_braced_expression("");
  }
  std::string v = get_string_arg(strprintf("value for macro %s", name.c_str()).c_str());
  char q = choose_quote(v);
  if (!q) error("Expanded macro string contains all 4 quotes (\"'`~)");
  if (v.size() > 7900) error("Macro value is more than %d characters long", 7900);
  quote = q;
  return v;
}

void exec_key_cmd() {
  macros.pending.reset();
  static const char* const kKeyPrompt = "key name (e.g. F1, AF10, CF12, SF9)";
  int t = xget_keyword(kKeyPrefixTable, kKeyword, kKeyPrompt);
  if (sc.token_class != kWord || t <= 0) error("Expected %s", kKeyPrompt);
  const char* prefix = keyword_text(kKeyPrefixTable, t);
  int n = get_int_arg(1, 12, "key number");
  // Prefix SF and number 9 give the macro KEY.SF9.
  std::string name = strprintf("KEY.%s%d", prefix, n);
  char quote = '"';
  macros.pending = read_key_value(quote, name);
  expect_end_of_command();
  std::string head = strprintf("GLOBAL KEY.%s%d=", prefix, n);
  std::string q = journal_quote_text(quote, *macros.pending);
  check_journal_room(head.size() + q.size());
  MacroRef r = find_macro(name, false);
  MacroEntry* e = r.user ? r.user : new_macro(name, 0);
  // Moving the value empties it, so the journal form q was built beforehand.
  e->value = std::move(*macros.pending);
  macros.pending.reset();
  journal_text(head.c_str());
  journal_data(q);
}

void exec_prompt_cmd() {
  if (peek_char() == '=') ++sc.i_scan;
  std::string text = get_string_arg("prompt");
  expect_end_of_command();
  if (!text.empty()) {
    if (!cur_level().screen_log) {
      clear_command_area();
      clear_message_area();
    }
    char q = choose_quote(text);
    std::string quoted = journal_quote_text(q ? q : '"', text);
    // 8 is the length of "`PROMPT " with its backquote and blank.
    check_journal_room(8 + quoted.size());
    journal_append("`PROMPT ");
    journal_data(quoted);
    // The displayed prompt is cut to 50 characters; the journal keeps the full text.
    console.prompt_text = text.substr(0, 50) + "> ";
    console.prompt_level = 2;
    if (console.view_off) xset_view_off(0);
  } else {
    journal_append("PROMPT \"\"");
    console.prompt_level = 0;
  }
}

}  // namespace editor
