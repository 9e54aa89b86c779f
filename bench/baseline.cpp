// The least program that does the quiz's I/O: 54 flushed lines and five
// single-character reads, with nothing to choose or count. The quiz's cost is
// measured against it.
#include <array>
#include <iostream>

namespace {

constexpr std::array<const char*, 54> lines{
    "Ostrel",
    "",
    "1. What keyword creates a constant for any data type by prefixing the declaration?",
    "",
    "\t a. constant",
    "\t b. permanent",
    "\t c. fixed",
    "\t d. const",
    "",
    "",
    "Correct!",
    "",
    "2. Which of the following is the correct way to declare a 2-dimensional array?",
    "",
    "\t a. int numbers[2][3]",
    "\t b. int numbers(2)(3)",
    "\t c. int numbers{2}{3}",
    "\t d. int numbers<2><3>",
    "",
    "",
    "Correct!",
    "",
    "3. What escape sequence can be used in C++ programs to incorporate a newline?",
    "",
    "\t a. \\new",
    "\t b. \\n",
    "\t c. \\newline",
    "\t d. \\l",
    "",
    "",
    "Correct!",
    "",
    "4. What escape sequence can be used in C++ programs to incorporate an audible alert?",
    "",
    "\t a. \\alert",
    "\t b. \\audible",
    "\t c. \\aa",
    "\t d. \\a",
    "",
    "",
    "Correct!",
    "",
    "5. What escape sequence can be used in C++ programs to incorporate a tab?",
    "",
    "\t a. \\tab",
    "\t b. \\t",
    "\t c. \\tb",
    "\t d. \\b",
    "",
    "",
    "Correct!",
    "",
    "Grade = 100",
    "",
};

} // namespace

int main()
{
    char answer = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::cout << lines[i] << std::endl;
        // A question's choices and the empty line after them are lines 2 to 8 of its ten.
        if (i >= 2 && i < 52 && (i - 2) % 10 == 6) {
            std::cin >> answer;
        }
    }
    return 0;
}
