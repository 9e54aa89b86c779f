#include "question_bank.h"

// Raw strings: every backslash below is shown as it stands, never an escape.
const std::array<quiz_question, 5> question_bank{{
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
