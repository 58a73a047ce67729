#pragma once

// The tool's command line: what it reads, how, and in which format it shows the messages.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "MessageStream.hpp"

namespace Kelo::Inspect {

struct Options {
    ReadOptions read;
    bool json = false;
    // --help: print the usage and do nothing else; the arguments after it are not parsed.
    bool help = false;
    // The files to read in turn, "-" for standard input; standard input alone when none is
    // named.
    std::vector<std::string> files;
};

// A command line that cannot be followed; what() names the argument and what is wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The options in `arguments`, the command line without the program's name. Throws
// UsageError.
Options ParseOptions(std::vector<std::string_view> const& arguments);

// The usage text that --help prints and that follows a usage error.
extern char const* const Usage;

} // namespace Kelo::Inspect
