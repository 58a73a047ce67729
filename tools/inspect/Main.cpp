// kelo-phr-inspect: shows what libkelo-picohttp makes of raw HTTP/1.x bytes.

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MessageStream.hpp"
#include "Options.hpp"
#include "Output.hpp"

namespace {

using namespace Kelo::Inspect;

int UsageProblem(char const* problem) {
    std::cerr << "kelo-phr-inspect: " << problem << "\n\n" << Usage;
    return 2;
}

std::optional<std::string> ReadAll(std::string const& path) {
    if (path == "-") {
        return std::string(std::istreambuf_iterator<char>(std::cin), {});
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = ParseOptions(std::vector<std::string_view>(argv + 1, argv + argc));
    } catch (UsageError const& error) {
        return UsageProblem(error.what());
    }
    if (options.help) {
        std::cout << Usage;
        return 0;
    }

    int status = 0;
    std::optional<JsonArray> array;
    if (options.json) {
        array.emplace(std::cout);
    }
    for (auto const& file : options.files) {
        std::string const source = file == "-" ? "(stdin)" : file;
        std::optional<std::string> bytes = ReadAll(file);
        if (!bytes) {
            std::cerr << "kelo-phr-inspect: cannot read " << file << '\n';
            status = 2;
            continue;
        }
        auto const failure = Inspect(*bytes, options.read, [&](Message const& message) {
            if (array) {
                array->Add(source, message);
            } else {
                PrintTable(std::cout, source, message);
                std::cout.flush();
            }
        });
        if (failure) {
            // The messages before it are all out already; in JSON the failure is an element
            // of its own, so that the array stays complete.
            if (array) {
                array->Add(source, *failure);
            }
            std::cout.flush();
            std::cerr << "kelo-phr-inspect: ";
            PrintTableFailure(std::cerr, source, *failure);
            status = status == 0 ? 1 : status;
        }
    }
    if (array) {
        array->Close();
    }
    return status;
}
