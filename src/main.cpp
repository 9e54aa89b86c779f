#include <iostream>

#include "console_pause.h"
#include "quiz.h"

int main()
{
    run_quiz(std::cin, std::cout);
    console_pause();

    // Exit status 0 would claim a dialogue that never reached its reader.
    if (!std::cout.flush()) {
        std::cerr << "quiz: standard output could not be written" << std::endl;
        return 1;
    }
    return 0;
}
