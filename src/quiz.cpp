#include "quiz.h"

#include <array>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "question_bank.h"

namespace {

// Notepad's "UTF-8" puts these three bytes in front of what the player typed.
constexpr std::string_view byte_order_mark{"\xEF\xBB\xBF"};

// Takes the bytes at the very start of `in` that begin a byte order mark. They are
// returned where they turn out to be no whole one: then they are the first answers.
std::string take_byte_order_mark(std::istream& in)
{
    std::string taken;
    for (const char byte : byte_order_mark) {
        if (in.peek() != std::istream::traits_type::to_int_type(byte)) {
            return taken;
        }
        taken += static_cast<char>(in.get());
    }
    return {};
}

} // namespace

void run_quiz(std::istream& in, std::ostream& out)
{
    int score = 0;
    char answer = '\0';
    // Looked for at the first read, not before: at a terminal a look at the input waits
    // for it, and the first question must be on the screen by then.
    std::optional<std::string> not_a_mark;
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

        if (!not_a_mark) {
            not_a_mark = take_byte_order_mark(in);
        }
        // A read that stores nothing (end of input, read error) is a wrong answer:
        // a character left over from an earlier question was never given to this one.
        bool answered = true;
        if (not_a_mark->empty()) {
            answered = static_cast<bool>(in >> answer);
        } else {
            answer = not_a_mark->front();
            not_a_mark->erase(0, 1);
        }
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
