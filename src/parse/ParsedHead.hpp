#pragma once

// What the readers need of a head that PhrParse has just filled a record from: its framing, as
// FramingOf gives it, and in the same pass over the entries the Host lines and whether a header
// line ends in a lone LF.

#include <cstddef>

#include <boost/utility/string_view.hpp>

#include <picohttp/MessageFraming.hpp>
#include <picohttp/PhrRecords.hpp>

namespace Kelo::Transport::PicoHttp::Internal {

struct ParsedHeadFacts {
    // The last Host line, and how many there are.
    PhrHeader const* host;
    std::size_t hostLines;
    // A header line ends in LF without CR. The start line and the empty line are not looked at.
    bool loneLineFeed;
};

// For a record that PhrParse filled with a result above 0, whose bytes are still in place: the
// byte after each header value is read, where the line ends. The framing goes to `framing`,
// written field by field where the reader keeps it: a copy of a returned record would read
// back in wide words what was just stored in narrow ones, which stalls.
ParsedHeadFacts FactsOfParsedHead(PhrRequest const& request, MessageFraming& framing) noexcept;
ParsedHeadFacts FactsOfParsedHead(PhrResponse const& response, boost::string_view requestMethod,
                                  MessageFraming& framing) noexcept;

} // namespace Kelo::Transport::PicoHttp::Internal
