#pragma once

// Where the tool's results go: standard output through write(2), so that every failure to
// write is seen with its errno, in one of three formats: a readable table per message, JSON
// (one object per message in one array), or JSON Lines (one object per line).

#include <memory>
#include <string>
#include <string_view>

#include "MessageStream.hpp"
#include "Options.hpp"

namespace Kelo::Inspect {

// Writing the output failed; `error` is the errno of write(2).
struct OutputError {
    int error;
};

// Bytes for a file descriptor, kept until Flush() or until they pass a size.
class Output {
public:
    explicit Output(int fd) : fd_(fd) {}
    // Adds bytes; writes them out once they pass a size. Throws OutputError.
    void Append(std::string_view bytes);
    // Writes out every byte added. Throws OutputError.
    void Flush();

private:
    int fd_;
    std::string pending_;
};

// Shows messages and failures in one format.
class Printer {
public:
    virtual ~Printer() = default;
    virtual void OnMessage(std::string_view source, Message const& message) = 0;
    // A failure, as part of the output; the one line on standard error is FailureLine's.
    virtual void OnFailure(std::string_view source, Failure const& failure) = 0;
    // Ends the output: a JSON array is closed.
    virtual void Close() = 0;
};

// `verbose`: the calls of the reader each message took are shown too.
std::unique_ptr<Printer> MakePrinter(Format format, Output& output, bool verbose);

// "SOURCE: message N, KIND at byte B: PROBLEM: WHAT", or for a failure of the input itself
// "SOURCE: PROBLEM: WHAT", without a line end.
std::string FailureLine(std::string_view source, Failure const& failure);

} // namespace Kelo::Inspect
