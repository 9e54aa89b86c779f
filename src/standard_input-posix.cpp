#include "standard_input.h"

// POSIX reads every byte as it is already.
void prepare_standard_input() {}

void read_standard_input_as_bytes() {}
