// muParser throws on every fault; each call here catches everything, so that
// no exception leaves the model library.

#include "expressions.h"

#include <muParser.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace QRTcore {
namespace model_detail {

namespace {

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A fault of muParser, to follow the name of what holds the expression. A
// name right before an unexpected "(" was meant as a function: that says
// more than the parenthesis does.
std::string describe(mu::ParserError const& error, std::string const& expression) {
    if (error.GetCode() == mu::ecUNEXPECTED_PARENS && error.GetToken() == "(") {
        std::size_t const end = std::min(static_cast<std::size_t>(error.GetPos()), expression.size());
        std::size_t start = end;
        while (start > 0 && is_name_char(expression[start - 1])) --start;
        if (start < end && is_name_start(expression[start])) {
            return "calls unknown function '" + expression.substr(start, end - start) + "'";
        }
    }
    return "cannot be read: " + error.GetMsg();
}

// The parser as the model reads expressions: muParser's own, with its
// constants at full double precision (its "_pi" stops at 3.141592653589).
struct ExpressionParser {
    ExpressionParser() { define_constants(parser); }
    mu::Parser parser;
};

// Building a parser declares every built-in function and operator, which
// costs far more than reading a short expression: each thread keeps one and
// clears its variables before each use.
mu::Parser& fresh_parser() {
    thread_local ExpressionParser kept;
    kept.parser.ClearVar();
    return kept.parser;
}

}  // namespace

void define_constants(mu::Parser& parser) {
    parser.DefineConst("_pi", std::acos(-1.0));
    parser.DefineConst("_e", std::exp(1.0));
}

bool without_blanks(std::string_view text, std::string& out) {
    out.clear();
    bool blank_after_word = false;
    for (char c : text) {
        bool const blank = c == ' ' || c == '\t';
        bool const word = is_name_char(c) || c == '.';
        if (!blank && word && blank_after_word) return false;
        if (blank) {
            blank_after_word = blank_after_word || (!out.empty() && (is_name_char(out.back()) || out.back() == '.'));
        } else {
            blank_after_word = false;
            out += c;
        }
    }
    return true;
}

std::size_t control_byte_at(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return i;
    }
    return std::string_view::npos;
}

bool is_parameter_name(std::string const& name, std::string& why_not) {
    bool well_formed = !name.empty() && is_name_start(name[0]);
    for (char c : name) well_formed = well_formed && is_name_char(c);
    if (!well_formed) {
        why_not = "is not a name (a letter or '_', then letters, digits or '_')";
        return false;
    }
    try {
        mu::Parser& parser = fresh_parser();
        if (parser.GetConst().count(name) != 0 || parser.GetFunDef().count(name) != 0) {
            why_not = "is taken by a built-in function or constant";
            return false;
        }
    } catch (...) {
        why_not = "cannot be checked";
        return false;
    }
    return true;
}

ExpressionResult names_in(std::string const& expression) {
    ExpressionResult result;
    try {
        mu::Parser& parser = fresh_parser();
        parser.SetExpr(expression);
        // Lists every variable the expression names, defined or not.
        for (auto const& used : parser.GetUsedVar()) result.names.insert(used.first);
    } catch (mu::ParserError const& error) {
        result.message = describe(error, expression);
    } catch (...) {
        result.message = "cannot be read";
    }
    return result;
}

ExpressionResult evaluate(std::string const& expression, ValueTable const& values) {
    ExpressionResult result = names_in(expression);
    if (!result.message.empty()) return result;
    for (std::string const& name : result.names) {
        if (values.find(name) == values.end()) {
            result.message = "refers to unknown parameter '" + name + "'";
            return result;
        }
    }
    try {
        // Each evaluation reads copies, so that an assignment inside an
        // expression ("a = 2") cannot change a parameter.
        std::vector<double> copies;
        copies.reserve(result.names.size());
        mu::Parser& parser = fresh_parser();
        for (std::string const& name : result.names) {
            copies.push_back(values.find(name)->second);
            parser.DefineVar(name, &copies.back());
        }
        parser.SetExpr(expression);
        result.value = parser.Eval();
        if (parser.GetNumResults() != 1) {
            result.message = "must be one expression, not a list";
            return result;
        }
    } catch (mu::ParserError const& error) {
        result.message = describe(error, expression);
        return result;
    } catch (...) {
        result.message = "cannot be evaluated";
        return result;
    }
    if (!std::isfinite(result.value)) result.message = "is not a finite number";
    return result;
}

ExpressionResult read_expression(std::string const& expression) {
    ExpressionResult result = names_in(expression);
    if (!result.message.empty()) return result;
    try {
        // Evaluated once with every name at 1 only to count its results;
        // the value means nothing.
        std::vector<double> ones(result.names.size(), 1.0);
        mu::Parser& parser = fresh_parser();
        std::size_t i = 0;
        for (std::string const& name : result.names) parser.DefineVar(name, &ones[i++]);
        parser.SetExpr(expression);
        parser.Eval();
        if (parser.GetNumResults() != 1) result.message = "must be one expression, not a list";
    } catch (mu::ParserError const& error) {
        result.message = describe(error, expression);
    } catch (...) {
        result.message = "cannot be read";
    }
    return result;
}

std::string format_number(double value) {
    char buffer[40];
    // Whole numbers as integers ("100", not "1e+02"), as long as every digit is exact.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        std::snprintf(buffer, sizeof buffer, "%.0f", value == 0 ? 0.0 : value);
        return buffer;
    }
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value) break;
    }
    return buffer;
}

}  // namespace model_detail
}  // namespace QRTcore
