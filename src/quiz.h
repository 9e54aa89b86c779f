#ifndef QUIZ_QUIZ_H
#define QUIZ_QUIZ_H

#include <iosfwd>

// Puts the whole question bank to `in`/`out` and writes the grade. `read_as_bytes` is
// called where a byte order mark says that the answers are UTF-16, before more is read.
// Stream failures are not looked at here: the caller decides what a failed `out` means.
void run_quiz(std::istream& in, std::ostream& out, void (*read_as_bytes)());

#endif
