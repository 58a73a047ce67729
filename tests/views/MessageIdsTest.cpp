// The message identifiers name the transport's error conditions to its clients, which match
// them as text: each is its own, keeps its text from release to release, and stays inside
// the library. They are internal, so this test builds their source in, and exports its own
// copy so that the dynamic linker can name their symbols.

#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "src/views/MessageIds.hpp"

namespace {

namespace Internal = Kelo::Transport::PicoHttp::Internal;

struct MessageId {
    std::string const& id;
    char const* text;
};

std::vector<MessageId> const& MessageIds() {
    static std::vector<MessageId> const ids{
        {Internal::InvalidContentTypeId, "kelo.invalid.content.type"},
        {Internal::RequestExceedsMaxSizeId, "kelo.request.exceeds.max.size"},
        {Internal::InvalidRequestId, "kelo.invalid.request"},
    };
    return ids;
}

TEST(MessageIds, KeepTheTextsThatClientsMatch) {
    for (auto const& [id, text] : MessageIds()) {
        EXPECT_EQ(id, text);
    }
}

TEST(MessageIds, AreDistinct) {
    auto const& ids = MessageIds();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        for (std::size_t j = i + 1; j < ids.size(); ++j) {
            EXPECT_NE(ids[i].id, ids[j].id);
        }
    }
}

TEST(MessageIds, AreNotExportedByTheLibrary) {
    void* const library = dlopen(KELO_PICOHTTP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // The handle does find what the library exports.
    EXPECT_NE(dlsym(library, "phr_parse_request"), nullptr);
    for (auto const& [id, text] : MessageIds()) {
        Dl_info symbol{};
        ASSERT_NE(dladdr(&id, &symbol), 0) << text;
        ASSERT_NE(symbol.dli_sname, nullptr) << text << ": this test's own copy is not exported";
        EXPECT_EQ(dlsym(library, symbol.dli_sname), nullptr) << symbol.dli_sname;
    }
    dlclose(library);
}

} // namespace
