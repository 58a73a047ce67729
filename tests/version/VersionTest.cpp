// The version macros come from the one version of the build (passed in here as
// KELO_TEST_PROJECT_VERSION), agree with each other, and the loaded library reports the same.

#include <string>

#include <gtest/gtest.h>

#include <picohttp/Version.hpp>

namespace {

using Kelo::Transport::PicoHttp::LibraryVersion;

TEST(Version, MacrosSpellTheBuildsVersion) {
    EXPECT_STREQ(KELO_PICOHTTP_VERSION_STRING, KELO_TEST_PROJECT_VERSION);
    std::string const parts = std::to_string(KELO_PICOHTTP_VERSION_MAJOR) + "." +
                              std::to_string(KELO_PICOHTTP_VERSION_MINOR) + "." +
                              std::to_string(KELO_PICOHTTP_VERSION_PATCH);
    EXPECT_EQ(parts, KELO_PICOHTTP_VERSION_STRING);
}

TEST(Version, NumberOrdersReleases) {
    EXPECT_EQ(KELO_PICOHTTP_VERSION, KELO_PICOHTTP_VERSION_MAJOR * 1000000 +
                                         KELO_PICOHTTP_VERSION_MINOR * 1000 +
                                         KELO_PICOHTTP_VERSION_PATCH);
    // Usable by the preprocessor, as users test it.
#if KELO_PICOHTTP_VERSION < 2002000
    ADD_FAILURE() << "this interface came with 2.2.0";
#endif
}

TEST(Version, LoadedLibraryReportsItsBuild) {
    EXPECT_EQ(LibraryVersion(), KELO_PICOHTTP_VERSION);
    EXPECT_EQ(LibraryVersion() / 1000000, KELO_PICOHTTP_VERSION_MAJOR);
}

} // namespace
