#pragma once

// How the examples' main functions end on an exception.

#include <cstdio>
#include <exception>

namespace Kelo::Examples {

// The exit status of `program()`, or 1 after a message naming `name` on standard error when
// it throws.
template <typename Program>
int RunReportingErrors(char const* name, Program const& program) {
    try {
        return program();
    } catch (std::exception const& error) {
        std::fprintf(stderr, "%s: %s\n", name, error.what());
        return 1;
    }
}

} // namespace Kelo::Examples
