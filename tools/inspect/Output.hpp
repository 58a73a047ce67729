#pragma once

// The tool's two output formats: a readable table per message, and JSON, one object per
// message in one array.

#include <iosfwd>
#include <string>

#include "MessageStream.hpp"

namespace Kelo::Inspect {

void PrintTable(std::ostream& out, std::string const& source, Message const& message);
void PrintTableFailure(std::ostream& out, std::string const& source, Failure const& failure);

// Writes `[`, the objects separated by commas, and `]` around whatever it is given.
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

} // namespace Kelo::Inspect
