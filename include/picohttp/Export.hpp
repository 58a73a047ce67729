#pragma once

// Marks a declaration as part of libkelo-picohttp's binary interface. The library is built
// with hidden visibility, so nothing else leaves it.
#define KELO_PICOHTTP_API __attribute__((visibility("default")))
