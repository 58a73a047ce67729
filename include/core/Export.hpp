#pragma once

// Every public header of the framework's core and of libkelo-picohttp includes this one
// before any code of its own, so that an older language standard stops here with one
// sentence rather than with pages of errors about C++17 code. An #error would not stop the
// compiler, and a missing include after it adds a second diagnostic; a missing include alone
// stops it at once, and the sentence is the name of the file it cannot find, so that the
// compiler's only diagnostic is the sentence.
#if __cplusplus < 201703L
#include <The Kelo headers need C++17 or later (-std=c++17, or link the Kelo::PicoHttp target)>
#endif

// Marks a declaration of the framework's core as part of a shared library's interface.
// Everything else is built with hidden visibility. On the interface classes it makes their
// run-time type information visible, so that a dynamic_cast or a catch across library
// boundaries sees one type.
#define KELO_CORE_API __attribute__((visibility("default")))
