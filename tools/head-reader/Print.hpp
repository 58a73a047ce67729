#pragma once

// The tool's two output formats: a readable table per message, and JSON, one object per
// message in one array.

#include "Stream.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace Kelo::PhrInspect {

/// Number of body bytes shown in the hex preview.
inline constexpr std::size_t PreviewBytes = 16;

/// `bytes` for a terminal: valid UTF-8 as it is, control characters and bytes that are not
/// part of valid UTF-8 as \xHH, a backslash as two.
std::string Readable(std::string_view bytes);

/// `bytes` as the contents of a JSON string: valid UTF-8 as it is (`"` and `\` escaped,
/// control characters as \uXXXX), and every byte 0xHH that is not part of valid UTF-8 as the
/// lone surrogate \udcHH, which no valid UTF-8 text contains, so the original bytes can be
/// told apart and recovered.
std::string JsonString(std::string_view bytes);

char const* KindName(Kind kind);

void PrintTable(std::ostream& out, std::string const& source, Message const& message);
void PrintTableFailure(std::ostream& out, std::string const& source, Failure const& failure);

/// Writes `[`, the objects separated by commas, and `]` around whatever it is given.
class JsonArray {
public:
    explicit JsonArray(std::ostream& out);
    void Add(std::string const& source, Message const& message);
    void Add(std::string const& source, Failure const& failure);
    void Close();

private:
    void Next();

    std::ostream& out_;
    bool first_ = true;
};

} // namespace Kelo::PhrInspect
