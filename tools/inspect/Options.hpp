#pragma once

// The tool's command line: what it reads, how, and in which format it shows the messages.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "MessageStream.hpp"
#include "common/CommandLine.hpp"

namespace Kelo::Inspect {

enum class Format { Table, Json, JsonLines };

struct Options {
    StreamOptions read;
    Format format = Format::Table;
    // Show the calls of the readers each message took.
    bool verbose = false;
    // --help and --version: print that and do nothing else.
    bool help = false;
    bool version = false;
    // The inputs to read in turn, "-" for standard input; standard input alone when none is
    // named.
    std::vector<std::string> files;
};

// A command line that cannot be followed; what() names the argument and what is wrong.
using Examples::UsageError;

// The options of the command line `argv`, read by the option table the examples use too.
// Throws UsageError.
Options ParseOptions(int argc, char const* const* argv);

// The usage text that --help prints and that follows a usage error.
std::string UsageText();

// The exit statuses, as the usage text and the manual page give them.
enum ExitStatus : int {
    ExitRead = 0,         // every input was read to its end
    ExitBadInput = 1,     // an input was malformed, cut short, or beyond a limit
    ExitCannotRead = 2,   // a usage error, or an input that could not be opened or read
    ExitCannotWrite = 3,  // the output could not be written
    ExitInterrupted = 130 // SIGINT or SIGTERM; the output is closed first
};

} // namespace Kelo::Inspect
