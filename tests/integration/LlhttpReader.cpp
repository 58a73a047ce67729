// Reads a stream of requests from standard input with llhttp in its default (strict) mode,
// the stream handed over whole, then tells llhttp that the peer closed. Callbacks collect each
// request's method, target, header and trailer fields and body; a pause at the end of each
// request tells where its body ends. With `--responses METHODS`, reads responses, the n-th
// final one answering the n-th of the comma-separated METHODS (the last one repeating): llhttp
// is told that a response to HEAD has no body and that a 2xx to CONNECT opens a tunnel, as
// its documentation asks of the caller. Prints one JSON object in the framing reader's form:
//
//   {"messages": [{"method": HEX, "target": HEX,        (requests)
//                  "status": N, "reason": HEX,          (responses)
//                  "headers": [[NAME, VALUE], ...], "trailers": [[NAME, VALUE], ...],
//                  "bodyEnd": N, "body": HEX}, ...],
//    "end": "complete" | "closed" | "tunnel" | "incomplete" | "error: HPE_NAME"}
//
// "closed": the last message said the connection closes after it, and nothing or only
// refused bytes followed it.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <boost/utility/string_view.hpp>

#include <picohttp/Hex.hpp>

#include "support/LlhttpBuild.hpp"

namespace {

using Kelo::Transport::PicoHttp::HexOf;

struct Message {
    std::string method;
    std::string target;
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<std::string, std::string>> trailers;
    std::string body;
    std::size_t bodyEnd = 0;
    bool keepAlive = true;
};

struct Collected {
    Kelo::Test::LlhttpBuild const* build;
    // For responses: the methods of the requests they answer, and the final ones read.
    std::vector<std::string> methods;
    std::size_t ended = 0;
    std::vector<Message> messages;
    Message current;
    bool headComplete = false;
    // A field's name is under way: its pieces join.
    bool inName = false;
};

Collected& Of(llhttp_t* parser) { return *static_cast<Collected*>(parser->data); }

std::string const& MethodOf(Collected const& collected) {
    return collected.methods[std::min(collected.ended, collected.methods.size() - 1)];
}

std::vector<std::pair<std::string, std::string>>& FieldsOf(Collected& collected) {
    return collected.headComplete ? collected.current.trailers : collected.current.headers;
}

llhttp_settings_t Settings(Kelo::Test::LlhttpBuild const& build) {
    llhttp_settings_t settings;
    build.settingsInit(&settings);
    settings.on_message_begin = [](llhttp_t* parser) {
        Collected& collected = Of(parser);
        collected.current = Message{};
        collected.headComplete = false;
        collected.inName = false;
        return 0;
    };
    settings.on_method = [](llhttp_t* parser, char const* at, std::size_t size) {
        Of(parser).current.method.append(at, size);
        return 0;
    };
    settings.on_url = [](llhttp_t* parser, char const* at, std::size_t size) {
        Of(parser).current.target.append(at, size);
        return 0;
    };
    settings.on_status = [](llhttp_t* parser, char const* at, std::size_t size) {
        Of(parser).current.reason.append(at, size);
        return 0;
    };
    settings.on_header_field = [](llhttp_t* parser, char const* at, std::size_t size) {
        Collected& collected = Of(parser);
        auto& fields = FieldsOf(collected);
        if (!collected.inName) {
            fields.emplace_back();
            collected.inName = true;
        }
        fields.back().first.append(at, size);
        return 0;
    };
    settings.on_header_field_complete = [](llhttp_t* parser) {
        Of(parser).inName = false;
        return 0;
    };
    settings.on_header_value = [](llhttp_t* parser, char const* at, std::size_t size) {
        FieldsOf(Of(parser)).back().second.append(at, size);
        return 0;
    };
    settings.on_headers_complete = [](llhttp_t* parser) {
        Collected& collected = Of(parser);
        collected.headComplete = true;
        if (collected.methods.empty()) {
            return 0;
        }
        int const status = parser->status_code;
        collected.current.status = status;
        // 1 reads the response as one without a body, 2 as the start of a tunnel.
        if (MethodOf(collected) == "HEAD" && status >= 200) {
            return 1;
        }
        if (MethodOf(collected) == "CONNECT" && status >= 200 && status < 300) {
            return 2;
        }
        return 0;
    };
    settings.on_body = [](llhttp_t* parser, char const* at, std::size_t size) {
        Of(parser).current.body.append(at, size);
        return 0;
    };
    settings.on_message_complete = [](llhttp_t* parser) {
        Collected& collected = Of(parser);
        collected.current.keepAlive = collected.build->shouldKeepAlive(parser) != 0;
        if (collected.current.status >= 200 || collected.current.status == 101) {
            ++collected.ended;
        }
        collected.messages.push_back(std::move(collected.current));
        // The pause tells where the request ended.
        return static_cast<int>(HPE_PAUSED);
    };
    return settings;
}

std::string Hex(std::string const& bytes) { return HexOf(boost::string_view(bytes)); }

std::string FieldsJson(std::vector<std::pair<std::string, std::string>> const& fields) {
    std::string json = "[";
    for (auto const& [name, value] : fields) {
        json += json.size() == 1 ? "" : ",";
        json += "[\"" + Hex(name) + "\",\"" + Hex(value) + "\"]";
    }
    return json + "]";
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> methods;
    if (argc == 3 && std::strcmp(argv[1], "--responses") == 0) {
        std::string const list = argv[2];
        for (std::size_t start = 0; start <= list.size();) {
            std::size_t const comma = std::min(list.find(',', start), list.size());
            methods.push_back(list.substr(start, comma - start));
            start = comma + 1;
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: llhttp-reader [--responses METHOD[,METHOD...]] < STREAM\n");
        return 2;
    }
    std::string const stream(std::istreambuf_iterator<char>(std::cin), {});
    Kelo::Test::LlhttpBuild const& build = *KeloLlhttpO2();
    llhttp_settings_t const settings = Settings(build);
    llhttp_t parser;
    build.init(&parser, methods.empty() ? HTTP_REQUEST : HTTP_RESPONSE, &settings);
    Collected collected{&build, std::move(methods), 0, {}, {}};
    bool const responses = !collected.methods.empty();
    parser.data = &collected;

    std::string end;
    char const* at = stream.data();
    char const* const last = stream.data() + stream.size();
    for (;;) {
        llhttp_errno_t const error =
            build.execute(&parser, at, static_cast<std::size_t>(last - at));
        if (error == HPE_PAUSED) {
            at = build.errorPosition(&parser);
            collected.messages.back().bodyEnd = static_cast<std::size_t>(at - stream.data());
            build.resume(&parser);
            continue;
        }
        if (error == HPE_PAUSED_UPGRADE) {
            end = "tunnel";
        } else if (error != HPE_OK && error != HPE_CLOSED_CONNECTION) {
            end = std::string("error: ") + build.errnoName(error);
        } else {
            std::size_t const before = collected.messages.size();
            // A body that runs until the close ends here, in a pause of its own.
            llhttp_errno_t const finished = build.finish(&parser);
            if (collected.messages.size() > before) {
                collected.messages.back().bodyEnd = stream.size();
            }
            bool const closes = !collected.messages.empty() && !collected.messages.back().keepAlive;
            if (finished != HPE_OK && finished != HPE_PAUSED) {
                end = "incomplete";
            } else {
                end = closes ? "closed" : "complete";
            }
        }
        break;
    }

    std::string messages;
    for (Message const& message : collected.messages) {
        messages += messages.empty() ? "" : ",";
        std::string const start = responses ? "\"status\":" + std::to_string(message.status) +
                                                  ",\"reason\":\"" + Hex(message.reason) + "\""
                                            : "\"method\":\"" + Hex(message.method) +
                                                  "\",\"target\":\"" + Hex(message.target) + "\"";
        messages += "{" + start + ",\"headers\":" + FieldsJson(message.headers) +
                    ",\"trailers\":" + FieldsJson(message.trailers) +
                    ",\"bodyEnd\":" + std::to_string(message.bodyEnd) + ",\"body\":\"" +
                    Hex(message.body) + "\"}";
    }
    std::cout << "{\"messages\":[" << messages << "],\"end\":\"" << end << "\"}\n";
    return 0;
}
