#ifndef QUIZ_QUESTION_BANK_H
#define QUIZ_QUESTION_BANK_H

#include <array>
#include <string_view>

struct quiz_question {
    std::string_view prompt;
    // Texts for the letters a to d, in that order.
    std::array<std::string_view, 4> choices;
    char key;
};

inline constexpr int points_per_question = 20;

// Defined constexpr beside the checks of its texts and keys, which run as it compiles.
extern const std::array<quiz_question, 5> question_bank;

// The grade runs from 0 to 100: a change to the bank or the points must keep that.
static_assert(points_per_question * static_cast<int>(std::tuple_size_v<decltype(question_bank)>) == 100,
              "the questions' points must make 100");

#endif
