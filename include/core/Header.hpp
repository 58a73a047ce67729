#pragma once

#include <boost/utility/string_view.hpp>

#include <core/Export.hpp>

namespace Kelo::Transport {

/// One header of a message: a name and a value.
///
/// Neither view owns its bytes; how long they stay valid is the contract of the implementing
/// class.
class KELO_CORE_API Header {
public:
    virtual ~Header() = default;

    /// The header's name.
    virtual boost::string_view name() const = 0;

    /// The header's value.
    virtual boost::string_view value() const = 0;
};

} // namespace Kelo::Transport
