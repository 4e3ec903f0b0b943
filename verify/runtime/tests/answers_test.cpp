/*
 * Queues keystrokes and input lines in keys_, then checks what the question routines return and
 * what they print. SetUp turns the terminal on, and the one test of redirected input turns it off
 * again. A question takes its keys in the order they were queued, so a whole answer must be in
 * place before the call. Console text adds up within a test until clear_console, so a search can
 * also match older output.
 */
#include "support.h"

using namespace runtime;
using rt_test::RuntimeTest;

namespace {

class AnswersTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    keys_.set_interactive(true);
  }
};

TEST_F(AnswersTest, AskChoiceTakesTheDefaultOnEnter) {
  keys_.add(13);
  // The backquotes are not printed, and the default is shown in brackets: `N with default 'N'
  // comes out as [N].
  EXPECT_EQ(ask_choice("Do you want to proceed anyway (`Y/`N)", "YN", 'N'), 'N');
  EXPECT_NE(console().find("Do you want to proceed anyway (Y/[N])? "), std::string::npos);
}

TEST_F(AnswersTest, AnOtherKeyAsksForALine) {
  // 'x' is no choice, so a whole line is asked for; its lower-case y is folded to 'Y'.
  keys_.add('x');
  keys_.add_text("y");
  keys_.add(13);
  EXPECT_EQ(ask_choice("Proceed (`Y/`N)", "YN", 'N'), 'Y');
  EXPECT_NE(console().find("Enter one of the following: Y N and <Enter>.\n"), std::string::npos);
}

TEST_F(AnswersTest, KeysThatNeedEnter) {
  // D is among the keys that need Enter, so the bare 'd' only brings the message; the answer comes
  // from the line typed after 'x'.
  keys_.add('d');
  keys_.add('x');
  keys_.add_text("d");
  keys_.add(13);
  EXPECT_EQ(ask_choice_with_enter("Delete", "DK", "D", 'K'), 'D');
  EXPECT_NE(console().find("A \"D\" requires an <Enter>"), std::string::npos);
  keys_.add(3);
  stops([] { ask_yes_no("Stop"); });
  EXPECT_NE(console().find("Program stopped by user ^C"), std::string::npos);
}

TEST_F(AnswersTest, WithoutATerminalQuestionsReadLinesAndTakeDefaults) {
  keys_.set_interactive(false);
  // "q" is no choice, so the same question goes on to "y". That uses up the input, and the next
  // call falls back on its default.
  keys_.add_line("q");
  keys_.add_line("y");
  EXPECT_EQ(ask_choice("Go", "YN", 'N'), 'Y');
  EXPECT_EQ(ask_choice("Go", "YN", 'N'), 'N');  // end of input
  stops([] { ask_yes_no("Really"); });
  EXPECT_NE(console().find("No answer at the end of the input."), std::string::npos);
  char answer[81];
  read_answer_line(answer, "Name", "default", 0, 0, 0, 0);
  EXPECT_STREQ(answer, "default");
}

TEST_F(AnswersTest, WhenTheKeysRunOutAQuestionEnds) {
  // A terminal that gives no more keys: the default answers; without one the
  // run stops instead of asking again for ever.
  keys_.add('x');
  EXPECT_EQ(ask_choice("Go", "YN", 'N'), 'N');
  keys_.add('x');
  keys_.add_text("q");
  stops([] { ask_yes_no("Really"); });
  EXPECT_NE(console().find("No answer at the end of the input."), std::string::npos);
  // The next question prints the same message, so the old text must go or the search would prove
  // nothing.
  clear_console();
  stops([] { ask_yes_no("Again"); });
  EXPECT_NE(console().find("No answer at the end of the input."), std::string::npos);
}

TEST_F(AnswersTest, LineEditing) {
  char answer[81];
  keys_.add_text("  hello");
  keys_.add(kKeyHome);
  // With insert on, '>' pushes the text right to give ">  hello"; End and backspace (8) then
  // remove the 'o'.
  keys_.add(kKeyInsert);
  keys_.add('>');
  keys_.add(kKeyEnd);
  keys_.add(8);
  keys_.add(13);
  ask_answer_raw(answer, "", "");
  EXPECT_STREQ(answer, ">  hell");
  keys_.add_text("abc");
  // The cursor moves onto 'c', so ^T turns "abc" into "acb"; ask_answer also folds to upper case,
  // which ask_answer_raw does not.
  keys_.add(kKeyLeft);
  keys_.add(20);  // ^T swaps the character before the cursor with the one under it
  keys_.add(13);
  ask_answer(answer, "Q");
  EXPECT_STREQ(answer, "ACB");
  keys_.add(27);
  ask_answer_raw(answer, "", "x");
  EXPECT_STREQ(answer, "\x1b");
}

TEST_F(AnswersTest, TheLineHoldsSeventyNineCharacters) {
  char answer[81];
  // The eightieth 'z' is refused with a bell.
  keys_.add_text(std::string(80, 'z'));
  keys_.add(13);
  ask_answer_raw(answer, "", "");
  EXPECT_EQ(std::strlen(answer), 79u);
  EXPECT_NE(console().find('\a'), std::string::npos);
}

TEST_F(AnswersTest, HistoryBrowsing) {
  char answer[81];
  for (const char* a : {"A", "B", "C"}) add_answer_to_history(a);
  keys_.add(kKeyUp);
  keys_.add(kKeyUp);
  keys_.add(13);
  ask_answer_raw(answer, "", "");
  EXPECT_STREQ(answer, "B");
  for (const char* a : {"A", "B", "C"}) add_answer_to_history(a);
  keys_.add(kKeyUp);
  keys_.add(kKeyUp);
  keys_.add(kKeyDown);
  keys_.add(13);
  ask_answer_raw(answer, "", "");
  EXPECT_STREQ(answer, "C");
  // Down from the newest entry leads back to an empty line, and entering that does not replace "C"
  // as the last answer.
  keys_.add(kKeyUp);
  keys_.add(kKeyDown);
  keys_.add(13);
  ask_answer_raw(answer, "", "");
  EXPECT_STREQ(answer, "");
  EXPECT_EQ(get_last_answer(answer) > 0, true);
  EXPECT_STREQ(answer, "C");
}

TEST_F(AnswersTest, MarkedPromptText) {
  print_prompt_text("line one\n`Bold");
  EXPECT_EQ(console(), "line one\nBold");
}

}  // namespace
