#pragma once

// Text placed in messages. Private to the model library.

#include <string>
#include <string_view>

namespace QRTcore {
namespace model_detail {

/// `text` with its control bytes written as "\xhh", so that a message
/// shows them, stays on one line, and no NUL cuts it short.
std::string escaped(std::string_view text);

/// `escaped(text)` in single quotes.
std::string in_quotes(std::string_view text);

}  // namespace model_detail
}  // namespace QRTcore
