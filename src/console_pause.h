#ifndef QUIZ_CONSOLE_PAUSE_H
#define QUIZ_CONSOLE_PAUSE_H

// Waits for one key press at the console before the window can close.
// Its outcome is never an error of the program's.
void console_pause();

#endif
