#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "question_bank.h"

namespace {

// Every text is one line of printable ASCII that does not end in a space: a
// stray newline or control character would break the dialogue's layout, and a
// trailing space is invisible to the person reading it.
void expect_plain_line(std::string_view text)
{
    EXPECT_FALSE(text.empty());
    for (const char c : text) {
        EXPECT_TRUE(c >= ' ' && c <= '~') << "in \"" << text << '"';
    }
    EXPECT_NE(text.back(), ' ') << "trailing space in \"" << text << '"';
}

TEST(QuestionBank, TextsAreSingleLinesOfPrintableAscii)
{
    for (const quiz_question& question : question_bank) {
        expect_plain_line(question.prompt);
        for (const std::string_view choice : question.choices) {
            expect_plain_line(choice);
        }
    }
}

TEST(QuestionBank, PromptsAreNumberedInOrder)
{
    int number = 1;
    for (const quiz_question& question : question_bank) {
        EXPECT_EQ(question.prompt.substr(0, 3), std::to_string(number) + ". ");
        ++number;
    }
}

TEST(QuestionBank, EveryKeyNamesOneOfTheFourChoices)
{
    for (const quiz_question& question : question_bank) {
        EXPECT_TRUE(question.key >= 'a' && question.key <= 'd') << question.prompt;
    }
}

} // namespace
