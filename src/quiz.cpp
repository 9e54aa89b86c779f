#include "quiz.h"

#include <array>
#include <cstddef>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "question_bank.h"

namespace {

// How the answers after a byte order mark are written: as bytes, or as UTF-16.
enum class encoding : unsigned char { bytes, utf16_little_endian, utf16_big_endian };

struct byte_order_mark {
    std::string_view bytes;
    encoding then;
};

// What Notepad puts in front of what the player typed: its "UTF-8", "Unicode" and
// "Unicode big endian". Windows PowerShell 5.1's `>` writes the second.
constexpr std::array<byte_order_mark, 3> byte_order_marks{{
    {"\xEF\xBB\xBF", encoding::bytes},
    {"\xFF\xFE", encoding::utf16_little_endian},
    {"\xFE\xFF", encoding::utf16_big_endian},
}};

// One byte read names the mark it can begin, so no byte is taken for a mark it ends up not being.
constexpr bool marks_begin_differently()
{
    for (std::size_t i = 0; i < byte_order_marks.size(); ++i) {
        for (std::size_t j = i + 1; j < byte_order_marks.size(); ++j) {
            if (byte_order_marks[i].bytes[0] == byte_order_marks[j].bytes[0]) {
                return false;
            }
        }
    }
    return true;
}
static_assert(marks_begin_differently(), "the marks begin with different bytes");

// What a character outside ASCII in UTF-16 is judged as: no key, since the keys are the
// letters a to d.
constexpr char outside_ascii = '\x80';

// The whitespace that formatted extraction skips in the default locale.
constexpr bool is_blank(char16_t unit)
{
    return unit == u' ' || (unit >= u'\t' && unit <= u'\r');
}

constexpr bool is_high_surrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

constexpr bool is_low_surrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The answers of `in`, one a question, with what its first bytes say of how they are written.
class answers {
  public:
    answers(std::istream& in, void (*read_as_bytes)()) : in_{in}, read_as_bytes_{read_as_bytes} {}

    // The next answer, or nothing where the input ended or failed before one.
    std::optional<char> next()
    {
        // Looked for at the first read, not before: at a terminal a look at the input
        // waits for it, and the first question must be on the screen by then.
        if (!looked_) {
            looked_ = true;
            take_byte_order_mark();
        }
        if (!not_a_mark_.empty()) {
            const char byte = not_a_mark_.front();
            not_a_mark_.erase(0, 1);
            return byte;
        }
        if (encoding_ == encoding::bytes) {
            char byte = '\0';
            if (in_ >> byte) {
                return byte;
            }
            return std::nullopt;
        }
        return next_in_utf16();
    }

  private:
    // Takes the bytes at the very start that begin a byte order mark. They are kept as the
    // first answers where they turn out to be no whole one.
    void take_byte_order_mark()
    {
        const int first = in_.peek();
        for (const byte_order_mark& mark : byte_order_marks) {
            if (first != std::istream::traits_type::to_int_type(mark.bytes[0])) {
                continue;
            }
            for (const char byte : mark.bytes) {
                if (in_.peek() != std::istream::traits_type::to_int_type(byte)) {
                    return;
                }
                not_a_mark_ += static_cast<char>(in_.get());
            }
            not_a_mark_.clear();
            encoding_ = mark.then;
            if (encoding_ != encoding::bytes) {
                read_as_bytes_();
            }
            return;
        }
    }

    // One code unit, or nothing where the input ends within it.
    std::optional<char16_t> take_unit()
    {
        if (ahead_) {
            return std::exchange(ahead_, std::nullopt);
        }
        const int first = in_.get();
        const int second = in_.get();
        if (!in_) {
            return std::nullopt;
        }
        const int high = encoding_ == encoding::utf16_little_endian ? second : first;
        const int low = encoding_ == encoding::utf16_little_endian ? first : second;
        return static_cast<char16_t>(high << 8 | low);
    }

    std::optional<char> next_in_utf16()
    {
        std::optional<char16_t> unit = take_unit();
        while (unit && is_blank(*unit)) {
            unit = take_unit();
        }
        if (!unit) {
            return std::nullopt;
        }
        if (*unit < 0x80) {
            return static_cast<char>(*unit);
        }
        // A character beyond the first 65536 takes two units, and is one answer.
        if (is_high_surrogate(*unit)) {
            ahead_ = take_unit();
            if (ahead_ && is_low_surrogate(*ahead_)) {
                ahead_.reset();
            }
        }
        return outside_ascii;
    }

    std::istream& in_;
    void (*read_as_bytes_)();
    bool looked_ = false;
    encoding encoding_ = encoding::bytes;
    std::string not_a_mark_;
    // A unit read to see whether it ends a character, which it did not.
    std::optional<char16_t> ahead_;
};

} // namespace

void run_quiz(std::istream& in, std::ostream& out, void (*read_as_bytes)())
{
    int score = 0;
    answers given{in, read_as_bytes};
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
        const std::optional<char> answer = given.next();
        out << std::endl;
        if (answer == question.key) {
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
