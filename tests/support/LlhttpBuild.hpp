#pragma once

// The functions of one build of llhttp, the peer that the differential test and the read
// benchmark compare the message readers with. Each build is a shared library of its own
// (cmake/Llhttp.cmake) that exports only the function returning its table, so that builds
// with different flags live in one program without their symbols meeting.

#include <cstddef>

#include <llhttp.h>

namespace Kelo::Test {

struct LlhttpBuild {
    void (*init)(llhttp_t* parser, llhttp_type_t type, llhttp_settings_t const* settings);
    void (*settingsInit)(llhttp_settings_t* settings);
    llhttp_errno_t (*execute)(llhttp_t* parser, char const* data, std::size_t size);
    llhttp_errno_t (*finish)(llhttp_t* parser);
    void (*resume)(llhttp_t* parser);
    char const* (*errorPosition)(llhttp_t const* parser);
    char const* (*errnoName)(llhttp_errno_t error);
    int (*shouldKeepAlive)(llhttp_t const* parser);
};

} // namespace Kelo::Test

// The builds the project makes: -O2, and -O2 -msse4.2.
extern "C" Kelo::Test::LlhttpBuild const* KeloLlhttpO2();
extern "C" Kelo::Test::LlhttpBuild const* KeloLlhttpSse42();
