// Writes the console's code pages and colours, which quiz.exe must leave as it found them.

#include <cstdio>

#include <windows.h>

int main()
{
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &screen) == 0) {
        return 1;
    }
    std::printf("console: input %u, output %u, colours %u\n", GetConsoleCP(), GetConsoleOutputCP(),
                static_cast<unsigned>(screen.wAttributes));
    return 0;
}
