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

extern const std::array<quiz_question, 5> question_bank;

#endif
