#include "standard_input.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>

void prepare_standard_input()
{
    // A console gives no byte order mark and keeps its lines as typed: only a file or a
    // pipe loses its buffer, which text mode would have filled before the mark is seen.
    if (_isatty(_fileno(stdin)) == 0) {
        static_cast<void>(std::setvbuf(stdin, nullptr, _IONBF, 0));
    }
}

void read_standard_input_as_bytes()
{
    static_cast<void>(_setmode(_fileno(stdin), _O_BINARY));
}
