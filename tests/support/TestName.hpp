#pragma once

// Names for parameterised tests, made from a case's title.

#include <cctype>
#include <string>

namespace Kelo::Test {

// `title` with every character that a test name may not hold replaced by an underscore.
inline std::string TestName(char const* title) {
    std::string name;
    for (char const* p = title; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
    }
    return name;
}

} // namespace Kelo::Test
