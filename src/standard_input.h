#ifndef QUIZ_STANDARD_INPUT_H
#define QUIZ_STANDARD_INPUT_H

// Called before anything is read: a file or a pipe is then read a byte at a time on
// Windows, so that nothing past a byte order mark is read before the mode can change.
void prepare_standard_input();

// From here on, standard input's bytes reach the program as they are. UTF-16 holds bytes
// that Windows' text mode takes for line ends or the end of the input (U+041A, say).
void read_standard_input_as_bytes();

#endif
