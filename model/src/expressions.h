#pragma once

// Arithmetic expressions over named values, read with muParser. Private to
// the model library: no public header includes muParser.

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace mu {
class Parser;
}

namespace QRTcore {
namespace model_detail {

/// Named values an expression may refer to.
using ValueTable = std::map<std::string, double, std::less<>>;

/// What reading or evaluating an expression gave.
struct ExpressionResult {
    /// The value (evaluation only).
    double value = 0;
    /// The names the expression refers to, other than built-in constants.
    std::set<std::string> names;
    /// Empty on success; otherwise the fault, in one line.
    std::string message;
};

/// Gives `parser` the expressions' constants as the model reader has them:
/// _pi and _e at full double precision (muParser's own "_pi" stops at
/// 3.141592653589). Every parser of model expressions is given them.
void define_constants(mu::Parser& parser);

/// `text` without blanks (spaces and tabs) in `out`: expressions are kept and
/// evaluated in this form, so the value always matches the written text.
/// False when a blank stands between two letters, digits, "_" or "." ("k on",
/// "1 000"), whose removal would join two words into one.
bool without_blanks(std::string_view text, std::string& out);

/// The position of the first control character in `text` (a byte below
/// 0x20 other than a tab, or 0x7f), or npos. An expression holds none: a
/// newline would split the line an export writes it on, and muParser reads
/// past a NUL that the exports would show.
std::size_t control_byte_at(std::string_view text);

/// Whether `name` can name a parameter: a letter or "_" then letters,
/// digits or "_", and no built-in function or constant of the expressions.
bool is_parameter_name(std::string const& name, std::string& why_not);

/// The names `expression` refers to; a syntax fault sets the message.
ExpressionResult names_in(std::string const& expression);

/// The value of `expression`, every name it uses looked up in `values`;
/// an unknown name, a syntax fault or a value that is not finite sets the message.
ExpressionResult evaluate(std::string const& expression, ValueTable const& values);

/// The names `expression` refers to; the message is set when it does not
/// read as one expression (a syntax fault, or a list such as "1, 2"). Reads
/// an expression whose names have no values yet.
ExpressionResult read_expression(std::string const& expression);

/// The shortest decimal text that reads back as exactly `value`.
std::string format_number(double value);

}  // namespace model_detail
}  // namespace QRTcore
