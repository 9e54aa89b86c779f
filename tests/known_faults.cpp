// Faults that the memory nets must catch, named by the arguments, in their order: memcheck
// in the builds without the sanitizers, the sanitizers in theirs. Each is hidden from the
// compiler behind what it cannot know (the length of the fault's name), so that
// neither a warning nor the optimiser takes it.
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Made where only this frame holds it, then lost with the frame.
[[gnu::noinline]] void lose(std::size_t size)
{
    volatile int* numbers = new int[size];
    numbers[0] = 1;
}

// What the frames below this one left: a stale copy of a lost block's address there would
// still reach it for the leak checkers, which scan a stack whole.
[[gnu::noinline]] void scrub()
{
    volatile char stack[1 << 16];
    for (volatile char& byte : stack)
        byte = 0;
}

// One fault, by its name; false for a name of none.
bool make(const char* fault)
{
    const std::size_t size = 4;
    const std::size_t length = std::strlen(fault);
    if (std::strcmp(fault, "uninitialised") == 0) {
        std::unique_ptr<int[]> numbers(new int[size]);
        const volatile int* seen = numbers.get();
        std::puts(seen[size - 1] > 0 ? "more" : "less");
    } else if (std::strcmp(fault, "leak") == 0) {
        lose(size);
        scrub();
    } else if (std::strcmp(fault, "overflow") == 0) {
        std::unique_ptr<int[]> numbers(new int[size]());
        std::printf("%d\n", numbers[size + length - std::strlen("overflow")]);
    } else if (std::strcmp(fault, "undefined") == 0) {
        int big = 2147483647 - static_cast<int>(length) + 9; // INT_MAX
        std::printf("%d\n", big + static_cast<int>(length) - 8);
    } else {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    for (int at = 1; at < argc; ++at)
        if (!make(argv[at]))
            return 2;
    return argc > 1 ? 0 : 2;
}
