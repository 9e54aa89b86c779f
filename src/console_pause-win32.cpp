#include "console_pause.h"

#include <cstdlib>

void console_pause()
{
    // The command processor's own prompt and wait; what it returns does not matter.
    std::system("pause");
}
