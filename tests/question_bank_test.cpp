#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <streambuf>
#include <string>

#include "question_bank.h"
#include "quiz.h"

namespace {

// Every text is one line of printable ASCII that does not end in a space.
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

TEST(QuestionBank, ChoiceLinesFitIn22Characters)
{
    const std::size_t lead = std::string_view("\t a. ").size();
    for (const quiz_question& question : question_bank) {
        for (const std::string_view choice : question.choices) {
            EXPECT_LE(lead + choice.size(), 22U) << choice;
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

// A sink that takes `room` characters and then fails, like a disk that fills up.
class filling_buffer : public std::streambuf {
  public:
    explicit filling_buffer(std::size_t room) : room_(room) {}
    std::string taken;

  protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()) || taken.size() >= room_) {
            return traits_type::eof();
        }
        taken.push_back(traits_type::to_char_type(c));
        return c;
    }

  private:
    std::size_t room_;
};

TEST(QuizRun, FailedOutputStillReadsAndScoresEveryAnswer)
{
    filling_buffer sink(16);
    std::ostream out(&sink);
    std::istringstream in("dabdb");
    EXPECT_EQ(run_quiz(in, out), 100);
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(sink.taken, "Ostrel\n\n1. What ");
    in >> std::ws;
    EXPECT_TRUE(in.eof()) << "answers were left unread";
}

TEST(QuizRun, ScoreCountsEachRightAnswerOnce)
{
    struct score_case {
        const char* input;
        int score;
    };
    const std::array<score_case, 6> cases{
        {{"dabdb", 100}, {"", 0}, {"dxbxb", 60}, {"xaxdx", 40}, {"ddddd", 40}, {"bbbbb", 40}}};
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        EXPECT_EQ(run_quiz(in, out), c.score) << '"' << c.input << '"';
    }
}

} // namespace
