#include "quiz.h"

#include <istream>
#include <ostream>

#include "question_bank.h"

void run_quiz(std::istream& in, std::ostream& out)
{
    int score = 0;
    char answer = '\0';
    // std::endl flushes each line, so that it is written as it is made, to a file or a pipe
    // too, where output is otherwise buffered (at a terminal, reads flush the output anyway).
    out << "Ostrel" << std::endl;
    out << std::endl;

    for (const quiz_question& question : question_bank) {
        out << question.prompt << std::endl;
        out << std::endl;
        char letter = 'a';
        for (const std::string_view choice : question.choices) {
            out << "\t " << letter << ". " << choice << std::endl;
            ++letter;
        }
        out << std::endl;

        // A read that stores nothing (end of input, read error) is a wrong answer:
        // a character left over from an earlier question was never given to this one.
        const bool answered = static_cast<bool>(in >> answer);
        out << std::endl;
        if (answered && answer == question.key) {
            out << "Correct!" << std::endl;
            score += points_per_question;
        } else {
            out << "Incorrect!" << std::endl;
        }
        out << std::endl;
    }

    out << "Grade = " << score << std::endl;
    out << std::endl;
}
