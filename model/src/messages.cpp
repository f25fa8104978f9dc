/*
 * Makes text fit for a message by replacing its control bytes with visible escapes, and puts
 * single quotes around it where a message names something.
 */
#include "messages.h"

#include <cstdio>

namespace QRTcore {
namespace model_detail {

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            // Room for "\x0a" and its closing NUL.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

std::string in_quotes(std::string_view text) { return "'" + escaped(text) + "'"; }

}  // namespace model_detail
}  // namespace QRTcore
