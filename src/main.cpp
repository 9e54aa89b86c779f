#include <iostream>

#include "console_pause.h"
#include "quiz.h"
#include "standard_input.h"

int main()
{
    prepare_standard_input();
    run_quiz(std::cin, std::cout, read_standard_input_as_bytes);
    console_pause();

    // Exit status 0 would claim a dialogue that never reached its reader.
    if (!std::cout.flush()) {
        std::cerr << "quiz: standard output could not be written" << std::endl;
        return 1;
    }
    return 0;
}
