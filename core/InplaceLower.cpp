#include <core/InplaceLower.hpp>

namespace Kelo {

void InplaceLower(boost::string_view text) {
    // The view's bytes belong to a writable receive buffer; the view is const only in type.
    char* const bytes = const_cast<char*>(text.data());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (bytes[i] >= 'A' && bytes[i] <= 'Z') {
            bytes[i] = static_cast<char>(bytes[i] - 'A' + 'a');
        }
    }
}

} // namespace Kelo
