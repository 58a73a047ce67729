#pragma once

// Stops compilers below C++17 with one sentence.
#include <core/Export.hpp>

// Marks a declaration as part of libkelo-picohttp's binary interface. The library is built
// with hidden visibility, so nothing else leaves it.
#define KELO_PICOHTTP_API __attribute__((visibility("default")))
