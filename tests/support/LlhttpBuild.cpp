// The table of one build of llhttp, exported under the name KELO_LLHTTP_BUILD gives.

#include "support/LlhttpBuild.hpp"

#ifndef KELO_LLHTTP_BUILD
#error "KELO_LLHTTP_BUILD names the function that returns this build's table"
#endif

extern "C" __attribute__((visibility("default"))) Kelo::Test::LlhttpBuild const*
KELO_LLHTTP_BUILD() {
    static Kelo::Test::LlhttpBuild const build{
        &llhttp_init,   &llhttp_settings_init, &llhttp_execute,    &llhttp_finish,
        &llhttp_resume, &llhttp_get_error_pos, &llhttp_errno_name, &llhttp_should_keep_alive,
    };
    return &build;
}
