#pragma once

// Marks a declaration of the framework's core as part of a shared library's interface.
// Everything else is built with hidden visibility. On the interface classes it makes their
// run-time type information visible, so that a dynamic_cast or a catch across library
// boundaries sees one type.
#define KELO_CORE_API __attribute__((visibility("default")))
