// An HTTP/1.1 client on loopback, built on the library, that trusts the server with nothing.
// It fetches the given paths from 127.0.0.1:PORT one after the other, over one kept-alive
// connection for as long as the server keeps it (a new one after a response that ends it),
// reads each response through a ResponseReader (the head parsed incrementally, framed by
// FramingOf for the method it asked with, the body of a Content-Length, chunked or until the
// close) and prints one JSON line per response:
//
//   {"status": N, "reason": ..., "headers": [[name, value], ...], "framing": "Chunked",
//    "bodyLength": N, "bodySha256": "<hex>", "trailers": [[name, value], ...]}
//
// Strings hold the response's bytes: valid UTF-8 as it is, any other byte 0xHH as \udcHH.
// The body is never held: each piece goes to the SHA-256, and to the file of --output when
// one is given, as it arrives. Interim responses (1xx but 101) are read past, and shown on
// standard error with --verbose. Heads (with their interim ones), bodies, chunk lines and
// trailer sections have limits, a chunk whose size alone passes the body limit fails at its
// size line, and a server that sends nothing has --timeout. Every fault (one the reader names,
// a connection closed early, a switch of protocols not asked for, an output that cannot be
// written) ends the client with one line on standard error and exit status 1; the lines
// printed before it stay valid.
//
// With --keep-trailer the trailer section is shown in "trailers"; without it the reader checks
// it and drops it.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <picohttp/Hex.hpp>
#include <picohttp/HttpMessage.hpp>
#include <picohttp/MessageReader.hpp>
#include <picohttp/TolowerAndSortHeaders.hpp>

#include "ReadFault.hpp"
#include "Run.hpp"
#include "Sha256.hpp"
#include "common/CommandLine.hpp"
#include "common/JsonText.hpp"
#include "common/OuterTypes.hpp"

namespace {

using namespace Kelo::Transport::PicoHttp;
using Kelo::Examples::Json;

constexpr std::size_t ReadSize = std::size_t{64} * 1024;

struct Settings {
    std::string method = "GET";
    bool keepTrailer = false;
    bool verbose = false;
    std::string output;
    std::size_t maxHead = std::size_t{64} * 1024;
    std::uint64_t maxBody = std::uint64_t{1} << 30;
    std::size_t maxChunkLine = 4096;
    std::chrono::milliseconds timeout{30000};
};

std::runtime_error SystemError(std::string const& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// The file that receives the bodies, written as they arrive.
class Output {
public:
    explicit Output(std::string path) : path_(std::move(path)) {
        if (!path_.empty()) {
            fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd_ < 0) {
                throw SystemError("cannot open " + path_);
            }
        }
    }
    ~Output() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Output(Output const&) = delete;
    Output& operator=(Output const&) = delete;

    void Write(char const* bytes, std::size_t size) const {
        while (fd_ >= 0 && size > 0) {
            ssize_t const written = write(fd_, bytes, size);
            if (written < 0 && errno != EINTR) {
                throw SystemError("writing " + path_);
            }
            if (written > 0) {
                bytes += written;
                size -= static_cast<std::size_t>(written);
            }
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

class Connection {
public:
    Connection(unsigned port, std::chrono::milliseconds timeout)
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), timeout_(timeout) {
        if (fd_ < 0) {
            throw SystemError("socket");
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            int const error = errno;
            close(fd_);
            errno = error;
            throw SystemError("cannot connect to 127.0.0.1:" + std::to_string(port));
        }
    }
    ~Connection() { close(fd_); }
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    void Send(std::string const& bytes) const {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t const done = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (done < 0 && errno != EINTR) {
                throw SystemError("sending the request");
            }
            sent += done > 0 ? static_cast<std::size_t>(done) : 0;
        }
    }

    // Appends at most `most` bytes that arrive next to `input`; false once the server has
    // closed the connection. Throws when nothing arrives within the timeout.
    bool Receive(std::string& input, std::size_t most) const {
        char bytes[ReadSize];
        while (true) {
            pollfd polled{fd_, POLLIN, 0};
            int const ready = poll(&polled, 1, static_cast<int>(timeout_.count()));
            if (ready == 0) {
                throw std::runtime_error("no bytes from the server for " +
                                         std::to_string(timeout_.count()) + " ms (--timeout)");
            }
            ssize_t const received =
                ready < 0 ? -1 : recv(fd_, bytes, std::min(sizeof bytes, most), 0);
            if (received >= 0) {
                input.append(bytes, static_cast<std::size_t>(received));
                return received > 0;
            }
            if (errno != EINTR && errno != EAGAIN) {
                throw SystemError("receiving");
            }
        }
    }

private:
    int fd_;
    std::chrono::milliseconds timeout_;
};

Json Pair(boost::string_view name, boost::string_view value) {
    return {std::string(name), std::string(value)};
}

class Client {
public:
    Client(unsigned port, Settings settings)
        : port_(port), settings_(std::move(settings)), options_(OptionsOf(settings_)),
          output_(settings_.output), reader_(options_) {}

    // Fetches `path` and returns its JSON line. Throws on every fault.
    std::string Fetch(std::string const& path) {
        if (!connection_) {
            connection_ = std::make_unique<Connection>(port_, settings_.timeout);
            reader_.Reset();
            pending_.clear();
        }
        connection_->Send(settings_.method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

        auto outer = std::make_shared<ClientDetail::Response>();
        PhrResponse& record = outer->record;
        PhrHeaders trailers{};
        Json json;
        Kelo::Examples::Sha256 digest;
        bool headRead = false;
        std::size_t used = 0; // of pending_, by the reader; dropped before receiving more
        while (true) {
            auto const bytes = boost::asio::buffer(pending_.data() + used, pending_.size() - used);
            ReadStep step = reader_.Read(bytes, record, settings_.method,
                                         settings_.keepTrailer ? &trailers : nullptr);
            if (step.event == ReadEvent::NeedMore) {
                used += step.used;
                pending_.erase(0, used);
                used = 0;
                if (Receive()) {
                    continue;
                }
                step = reader_.Finish(boost::asio::buffer(pending_.data(), pending_.size()), record,
                                      settings_.method);
            }
            used += step.used;
            switch (step.event) {
            case ReadEvent::NeedMore:
                continue;
            case ReadEvent::Interim:
                if (settings_.verbose) {
                    std::fprintf(stderr, "fetch-client: interim response %d %.*s\n", record.status,
                                 static_cast<int>(record.reasonLen), record.reason);
                }
                continue;
            case ReadEvent::Head:
                if (reader_.framing().upgrade) {
                    throw std::runtime_error("status " + std::to_string(record.status) +
                                             " switches protocols, which this client did not "
                                             "ask for");
                }
                // The record points into the used bytes, which stay until the next receive.
                json = HeadJson(outer);
                headRead = true;
                continue;
            case ReadEvent::Data:
                digest.Update(step.data.data(), step.data.size());
                output_.Write(step.data.data(), step.data.size());
                continue;
            case ReadEvent::End:
                break;
            case ReadEvent::Closed:
                throw std::runtime_error("the server closed the connection without a response");
            case ReadEvent::Error: {
                Kelo::Examples::ReadFault const fault{reader_.error(), reader_.framing(),
                                                      reader_.bodyReceived(), headRead};
                throw std::runtime_error(Kelo::Examples::Describe(fault, options_.limits));
            }
            case ReadEvent::Paused: // a 101 or a tunnel, refused at its head
                throw std::runtime_error("the response switched protocols");
            }
            break;
        }
        json["bodyLength"] = reader_.bodyReceived();
        json["bodySha256"] = HexOf(digest.Finish());
        Json shown = Json::array();
        for (std::size_t i = 0; i < trailers.count; ++i) {
            PhrHeader const& line = trailers.entries[i];
            shown.push_back(Pair(boost::string_view(line.name, line.nameLen),
                                 boost::string_view(line.value, line.valueLen)));
        }
        json["trailers"] = std::move(shown);
        pending_.erase(0, used);
        if (!reader_.framing().keepAlive) {
            // The next path goes over a new connection; what this one still holds is not ours.
            connection_.reset();
        }
        return Kelo::Examples::JsonText(json);
    }

private:
    static ReadOptions OptionsOf(Settings const& settings) {
        ReadOptions options;
        options.limits.headBytes = settings.maxHead;
        options.limits.bodyBytes = settings.maxBody;
        options.limits.chunkLineBytes = settings.maxChunkLine;
        options.limits.trailerBytes = settings.maxHead;
        return options;
    }

    // Receives more bytes; false once the connection has closed.
    bool Receive() { return connection_->Receive(pending_, ReadSize); }

    // The JSON of a final response's head, its headers normalised and walked.
    Json HeadJson(std::shared_ptr<ClientDetail::Response> const& outer) const {
        PhrResponse& record = outer->record;
        TolowerAndSortHeaders(record.headers);
        Json json{{"status", record.status},
                  {"reason", std::string(record.reason, record.reasonLen)}};
        Json headers = Json::array();
        HttpResponse const message(outer);
        for (auto& range = message.headers(); !range.empty(); range.popFront()) {
            headers.push_back(Pair(range.front().name(), range.front().value()));
        }
        json["headers"] = std::move(headers);
        json["framing"] = NameOf(reader_.framing().body);
        return json;
    }

    unsigned port_;
    Settings settings_;
    ReadOptions options_;
    Output output_;
    std::unique_ptr<Connection> connection_;
    ResponseReader reader_;
    std::string pending_; // bytes received and not used up yet
};

void WriteLine(std::string const& line) {
    if (std::fputs(line.c_str(), stdout) == EOF || std::fputc('\n', stdout) == EOF ||
        std::fflush(stdout) != 0) {
        throw SystemError("writing standard output");
    }
}

int FetchAll(int argc, char** argv) {
    using namespace Kelo::Examples;
    Settings settings;
    unsigned port = 0;
    std::vector<Option> options{
        {"--method", "METHOD", "GET or HEAD (default GET)",
         [&](std::string const& value) {
             if (value != "GET" && value != "HEAD") {
                 throw UsageError("--method: '" + value + "' is neither GET nor HEAD");
             }
             settings.method = value;
         }},
        {"--output", "FILE", "write each body to FILE as it arrives, one after the other",
         [&](std::string const& value) { settings.output = value; }},
        Flag("--keep-trailer",
             "show the trailer sections (without it they are checked and dropped)",
             settings.keepTrailer),
        CountOption("--max-head",
                    "longest response head, its interim responses included, and longest "
                    "trailer section",
                    settings.maxHead, 1 << 30),
        CountOption("--max-body", "longest body", settings.maxBody, INT64_MAX),
        CountOption("--max-chunk-line", "longest chunk size line with its extensions",
                    settings.maxChunkLine, 1 << 30),
        SecondsOption("--timeout", "longest wait for the server's next bytes", settings.timeout),
        Flag("--verbose", "show interim (1xx) responses on standard error", settings.verbose),
    };
    auto const read = ReadCommandLineOrExit(
        argc, argv,
        {"fetch-client", "fetch-client [OPTION]... PORT PATH...",
         "Fetches each PATH from 127.0.0.1:PORT and prints one JSON line per response."},
        std::move(options), [&](std::vector<std::string> const& operands) {
            if (operands.size() < 2) {
                throw UsageError("a port and at least one path are needed");
            }
            port = static_cast<unsigned>(CountOf("PORT", operands[0], 65535));
        });
    if (auto const* status = std::get_if<int>(&read)) {
        return *status;
    }
    auto const& operands = std::get<std::vector<std::string>>(read);
    // A server that closes early makes a send fail with EPIPE, which is handled there.
    std::signal(SIGPIPE, SIG_IGN);

    Client client(port, settings);
    for (std::size_t i = 1; i < operands.size(); ++i) {
        std::string line;
        try {
            line = client.Fetch(operands[i]);
        } catch (std::runtime_error const& error) {
            throw std::runtime_error(settings.method + " " + operands[i] + ": " + error.what());
        }
        WriteLine(line);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return Kelo::Examples::RunReportingErrors("fetch-client", [&] { return FetchAll(argc, argv); });
}
