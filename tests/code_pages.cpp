// Writes the console's input and output code pages, which quiz.exe must leave as it found them.

#include <cstdio>

#include <windows.h>

int main()
{
    std::printf("code pages: input %u, output %u\n", GetConsoleCP(), GetConsoleOutputCP());
    return 0;
}
