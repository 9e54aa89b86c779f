#include "question_bank.h"

#include <cstddef>
// <string_view> is all that string_view's comparisons need; include-what-you-use would
// name <string> for their char_traits.
// IWYU pragma: no_include <string>

// Raw strings: every backslash below is shown as it stands, never an escape.
// extern: a constexpr variable alone has internal linkage, and run_quiz would not link
// to it unless the header's declaration happened to come first.
extern constexpr std::array<quiz_question, 5> question_bank{{
    {"1. What keyword creates a constant for any data type by prefixing the declaration?",
     {"constant", "permanent", "fixed", "const"},
     'd'},
    {"2. Which of the following is the correct way to declare a 2-dimensional array?",
     {"int numbers[2][3]", "int numbers(2)(3)", "int numbers{2}{3}", "int numbers<2><3>"},
     'a'},
    {"3. What escape sequence can be used in C++ programs to incorporate a newline?",
     {R"(\new)", R"(\n)", R"(\newline)", R"(\l)"},
     'b'},
    {"4. What escape sequence can be used in C++ programs to incorporate an audible alert?",
     {R"(\alert)", R"(\audible)", R"(\aa)", R"(\a)"},
     'd'},
    {"5. What escape sequence can be used in C++ programs to incorporate a tab?",
     {R"(\tab)", R"(\t)", R"(\tb)", R"(\b)"},
     'b'},
}};

namespace {

// One line of printable ASCII that does not end in a space: a stray newline or
// control character would break the dialogue's layout, and a trailing space is
// invisible to the person reading it.
constexpr bool plain_line(std::string_view text)
{
    if (text.empty() || text.back() == ' ') {
        return false;
    }
    // NOLINTNEXTLINE(readability-use-anyofallof): std::all_of is constexpr only from C++20.
    for (const char c : text) {
        if (c < ' ' || c > '~') {
            return false;
        }
    }
    return true;
}

constexpr bool plain_texts()
{
    for (const quiz_question& question : question_bank) {
        if (!plain_line(question.prompt)) {
            return false;
        }
        for (const std::string_view choice : question.choices) {
            if (!plain_line(choice)) {
                return false;
            }
        }
    }
    return true;
}

// The number is part of the prompt's text, so a reordering must renumber it.
constexpr bool numbered_in_order()
{
    char number = '1';
    for (const quiz_question& question : question_bank) {
        const std::string_view prompt = question.prompt;
        if (prompt.size() < 3 || prompt[0] != number || prompt.substr(1, 2) != ". ") {
            return false;
        }
        ++number;
    }
    return true;
}

// Two choices of one text could not be told apart, and only one of them is the key.
constexpr bool choices_differ()
{
    for (const quiz_question& question : question_bank) {
        for (std::size_t i = 0; i < question.choices.size(); ++i) {
            for (std::size_t j = i + 1; j < question.choices.size(); ++j) {
                if (question.choices[i] == question.choices[j]) {
                    return false;
                }
            }
        }
    }
    return true;
}

constexpr bool keys_name_choices()
{
    // NOLINTNEXTLINE(readability-use-anyofallof): std::all_of is constexpr only from C++20.
    for (const quiz_question& question : question_bank) {
        if (question.key < 'a' || question.key > 'd') {
            return false;
        }
    }
    return true;
}

} // namespace

static_assert(plain_texts(), "every text of the bank is one line of printable ASCII, not ending in a space");
static_assert(numbered_in_order(), "the prompts begin with their numbers, 1. to 5., in order");
static_assert(choices_differ(), "the four choices of a question are four different texts");
static_assert(keys_name_choices(), "every key is one of the choice letters a to d");
