#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

#include "quiz.h"

namespace {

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

// Output that fails part way drops every later line, grade included, but the run
// still takes all five answers: none is left for whatever reads the input next.
TEST(QuizRun, FailedOutputStillReadsEveryAnswer)
{
    filling_buffer sink(16);
    std::ostream out(&sink);
    std::istringstream in("abcde rest");
    run_quiz(in, out);
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(sink.taken, "Ostrel\n\n1. What ");
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "rest") << "the run took more or fewer than five answers";
}

} // namespace
