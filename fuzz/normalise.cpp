// Header normalisation against the tests' plain reference (support/ReferenceNormalise.hpp):
// lower-case each name's bytes in place, give every empty name the last name before it, then
// a stable sort by unsigned bytes. Both run
// on copies of the same bytes, over the record of a parsed request or over a record made up of
// fuzzer-chosen slices (overlapping names, empty names with and without a pointer, counts up
// to 64), and must leave the same bytes and the same entries; entries behind the count stay
// as they were.

#include <algorithm>
#include <cstring>

#include <boost/asio/buffer.hpp>

#include <picohttp/PhrParse.hpp>
#include <picohttp/TolowerAndSortHeaders.hpp>

#include "FuzzSupport.hpp"
#include "support/ReferenceNormalise.hpp"

namespace {

using namespace Kelo::Transport::PicoHttp;
using Kelo::Fuzz::Check;

// The same record with every pointer into `from` moved to the same offset in `to`.
PhrHeaders Moved(PhrHeaders const& headers, char const* from, char const* to) {
    PhrHeaders moved = headers;
    for (auto& entry : moved.entries) {
        if (entry.name != nullptr) {
            entry.name = to + (entry.name - from);
        }
        if (entry.value != nullptr) {
            entry.value = to + (entry.value - from);
        }
    }
    return moved;
}

bool SameEntry(PhrHeader const& a, char const* aBase, PhrHeader const& b, char const* bBase) {
    auto offset = [](char const* text, char const* base) {
        return text == nullptr ? -1L : static_cast<long>(text - base);
    };
    return offset(a.name, aBase) == offset(b.name, bBase) && a.nameLen == b.nameLen &&
           offset(a.value, aBase) == offset(b.value, bBase) && a.valueLen == b.valueLen;
}

// Runs the library on `headers` over `bytes` and the reference on a copy of both.
void Compare(PhrHeaders const& headers, char const* bytes, std::size_t size) {
    auto const ours = Kelo::Fuzz::ExactCopy(bytes, size);
    auto const theirs = Kelo::Fuzz::ExactCopy(bytes, size);
    PhrHeaders library = Moved(headers, bytes, ours.get());
    PhrHeaders reference = Moved(headers, bytes, theirs.get());
    PhrHeaders const before = library;

    TolowerAndSortHeaders(library);
    Kelo::Test::ReferenceNormalise(reference);

    Check(library.count == headers.count, "the count changed");
    Check(std::memcmp(ours.get(), theirs.get(), size) == 0, "name bytes differ from the reference");
    for (std::size_t i = 0; i < PhrHeaderCapacity; ++i) {
        if (i < headers.count) {
            Check(SameEntry(library.entries[i], ours.get(), reference.entries[i], theirs.get()),
                  "an entry differs from the reference");
        } else {
            Check(std::memcmp(&library.entries[i], &before.entries[i], sizeof(PhrHeader)) == 0,
                  "an entry behind the count changed");
        }
    }
}

void FromParsedRequest(std::string const& bytes) {
    PhrRequest record{};
    if (PhrParse(boost::asio::const_buffer(bytes.data(), bytes.size()), record, 0) > 0) {
        Compare(record.headers, bytes.data(), bytes.size());
    }
}

struct Slice {
    std::uint16_t offset;
    std::uint8_t length;
};

void FromSlices(FuzzedDataProvider& input) {
    struct Entry {
        bool nullName;
        Slice name;
        Slice value;
    };
    std::vector<Entry> entries(input.ConsumeIntegralInRange<std::size_t>(0, PhrHeaderCapacity));
    for (auto& entry : entries) {
        entry.nullName = input.ConsumeIntegralInRange(0, 7) == 0;
        entry.name = {input.ConsumeIntegral<std::uint16_t>(),
                      input.ConsumeIntegral<std::uint8_t>()};
        entry.value = {input.ConsumeIntegral<std::uint16_t>(),
                       input.ConsumeIntegral<std::uint8_t>()};
    }
    std::string const bytes = input.ConsumeRemainingBytesAsString();
    std::size_t const size = bytes.size();
    auto const place = [&](Slice slice, char const*& text, std::size_t& length) {
        std::size_t const offset = slice.offset % (size + 1);
        text = bytes.data() + offset;
        // Short names, so that equal names, prefixes and overlaps come up often.
        length = std::min<std::size_t>(slice.length % 9, size - offset);
    };

    PhrHeaders headers{};
    for (auto& unused : headers.entries) {
        // Behind the count: names over the first bytes, which must keep their case.
        unused = {bytes.data(), std::min<std::size_t>(size, 8), bytes.data(), 0};
    }
    headers.count = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& entry = headers.entries[i];
        place(entries[i].name, entry.name, entry.nameLen);
        place(entries[i].value, entry.value, entry.valueLen);
        if (entries[i].nullName) {
            entry.name = nullptr;
            entry.nameLen = 0;
        }
    }
    Compare(headers, bytes.data(), size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        FromSlices(input);
    } else {
        FromParsedRequest(input.ConsumeRemainingBytesAsString());
    }
    return 0;
}
