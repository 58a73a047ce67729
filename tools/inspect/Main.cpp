// kelo-phr-inspect: shows what libkelo-picohttp makes of raw HTTP/1.x bytes.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <picohttp/Version.hpp>

#include "Input.hpp"
#include "MessageStream.hpp"
#include "Options.hpp"
#include "Output.hpp"
#include "Signals.hpp"

namespace {

using namespace Kelo::Inspect;

void Complain(std::string_view text) {
    std::string line = "kelo-phr-inspect: ";
    line.append(text).append("\n");
    // Nothing more can be done when standard error fails too: the exit status still tells.
    [[maybe_unused]] ssize_t const written = ::write(STDERR_FILENO, line.data(), line.size());
}

// A standard descriptor the tool was started without is taken by /dev/null, opened the
// wrong way round, so that no file the tool opens lands on it and every read of a closed
// standard input, and every write of a closed standard output, fails with EBADF.
void HoldClosedStandardDescriptors() {
    for (int const fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int const mode = fd == STDOUT_FILENO ? O_RDONLY : O_WRONLY;
            [[maybe_unused]] int const held = ::open("/dev/null", mode);
        }
    }
}

std::string Dotted(int version) {
    return std::to_string(version / 1000000) + "." + std::to_string(version / 1000 % 1000) + "." +
           std::to_string(version % 1000);
}

std::string VersionText() {
    int const loaded = Kelo::Transport::PicoHttp::LibraryVersion();
    std::string text = "kelo-phr-inspect (libkelo-picohttp) " + Dotted(loaded);
    if (loaded != KELO_PICOHTTP_VERSION) {
        text += ", built with the headers of " KELO_PICOHTTP_VERSION_STRING;
    }
    return text + "\n";
}

int ExitFor(Problem problem) {
    return problem == Problem::CannotOpen || problem == Problem::CannotRead ? ExitCannotRead
                                                                            : ExitBadInput;
}

// Hands the messages of one input to the printer, and the output out before each read.
class PrintingSink final : public MessageSink {
public:
    PrintingSink(Printer& printer, Output& output, std::string_view source)
        : printer_(printer), output_(output), source_(source) {}

    void OnMessage(Message const& message) override { printer_.OnMessage(source_, message); }
    void BeforeRead() override { output_.Flush(); }

private:
    Printer& printer_;
    Output& output_;
    std::string_view source_;
};

// Reads every input in turn; the exit status.
int InspectAll(Options const& options, Printer& printer, Output& output) {
    int status = ExitRead;
    // The requests of the input before, which the responses of the next one answer.
    RequestMethods previous;
    RequestMethods current;
    for (auto const& file : options.files) {
        // A signal that came while an input was ending, after its last read.
        StopWhenInterrupted();
        std::string const source = file == "-" ? "(stdin)" : file;
        current.Clear();
        StreamEnd end;
        try {
            Input input(file, options.read.portion, options.read.maxBytes);
            PrintingSink sink(printer, output, source);
            end = Inspect(input, options.read, previous, current, sink);
        } catch (InputError const& error) {
            Failure failure;
            failure.index = 1;
            failure.problem = Problem::CannotOpen;
            failure.what = std::strerror(error.error);
            failure.ofInput = true;
            end.failure = std::move(failure);
        }
        if (end.failure) {
            // What came before is out, whole; in JSON the failure is an element of its own.
            printer.OnFailure(source, *end.failure);
            output.Flush();
            Complain(FailureLine(source, *end.failure));
            status = std::max(status, ExitFor(end.failure->problem));
        }
        if (!end.note.empty()) {
            output.Flush();
            Complain(source + ": " + end.note);
        }
        std::swap(previous, current);
    }
    return status;
}

int OutputFailed(OutputError const& error) {
    if (error.error == EINTR) {
        // A signal ended the wait for a reader of the output: nothing more can be written.
        Complain(std::string("interrupted by ") + strsignal(InterruptSignalNumber()));
        return ExitInterrupted;
    }
    Complain(std::string("cannot write to standard output: ") + std::strerror(error.error));
    return ExitCannotWrite;
}

// Closes the output after the reading stopped early: `status`, or ExitCannotWrite when the
// output fails.
int CloseOutput(Printer* printer, Output& output, int status) {
    try {
        if (printer != nullptr) {
            printer->Close();
        }
        output.Flush();
        return status;
    } catch (OutputError const& error) {
        return OutputFailed(error);
    }
}

} // namespace

int main(int argc, char** argv) {
    HoldClosedStandardDescriptors();
    HandleSignals();
    Output output(STDOUT_FILENO);
    std::unique_ptr<Printer> printer;
    try {
        Options const options = ParseOptions(argc, argv);
        if (options.help || options.version) {
            output.Append(options.help ? UsageText() : VersionText());
            output.Flush();
            return ExitRead;
        }
        printer = MakePrinter(options.format, output, options.verbose);
        int const status = InspectAll(options, *printer, output);
        printer->Close();
        output.Flush();
        return status;
    } catch (UsageError const& error) {
        std::cerr << "kelo-phr-inspect: " << error.what() << "\n\n" << UsageText();
        return ExitCannotRead;
    } catch (OutputError const& error) {
        return OutputFailed(error);
    } catch (Interrupted const& interrupted) {
        Complain(std::string("interrupted by ") + strsignal(interrupted.signal));
        return CloseOutput(printer.get(), output, ExitInterrupted);
    } catch (std::exception const& error) {
        // Out of memory, say: what was shown stays whole and the array is closed.
        Complain(std::string("stopped: ") + error.what());
        return CloseOutput(printer.get(), output, ExitCannotRead);
    }
}
