// A small reader of model expressions into SBML math (see the header).

#include "sbml_math.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace QRTcore::model_detail {

namespace {

// One node of an expression: a number, a name, an operator or a function.
struct Term {
    // The kind fixes how many arguments a term has: none for number and name, one for negate and
    // function, two for the rest. The reader builds terms that way, and the code that evaluates
    // and writes them indexes the arguments without checking.
    enum class Kind { number, name, plus, minus, times, divide, power, negate, function };
    Kind kind = Kind::number;
    double number = 0;
    std::string name;  // a parameter, or the function's name
    std::vector<Term> arguments;
};

struct Function {
    char const* element;  // MathML's name of the function
    double (*evaluate)(double);
};

// One table serves three steps: the reader refuses a call whose name is not a key, evaluation
// calls the function pointer, and writing takes the element name. Both "ln" and "log" are the
// natural logarithm here, while "log10" maps to MathML's "log", which needs a base written beside
// it.
std::map<std::string, Function> const& functions() {
    static std::map<std::string, Function> const table = {
        {"sin", {"sin", [](double x) { return std::sin(x); }}},
        {"cos", {"cos", [](double x) { return std::cos(x); }}},
        {"tan", {"tan", [](double x) { return std::tan(x); }}},
        {"asin", {"arcsin", [](double x) { return std::asin(x); }}},
        {"acos", {"arccos", [](double x) { return std::acos(x); }}},
        {"atan", {"arctan", [](double x) { return std::atan(x); }}},
        {"sinh", {"sinh", [](double x) { return std::sinh(x); }}},
        {"cosh", {"cosh", [](double x) { return std::cosh(x); }}},
        {"tanh", {"tanh", [](double x) { return std::tanh(x); }}},
        {"exp", {"exp", [](double x) { return std::exp(x); }}},
        {"ln", {"ln", [](double x) { return std::log(x); }}},
        {"log", {"ln", [](double x) { return std::log(x); }}},
        {"log10", {"log", [](double x) { return std::log10(x); }}},
        {"sqrt", {"root", [](double x) { return std::sqrt(x); }}},
        {"abs", {"abs", [](double x) { return std::fabs(x); }}},
    };
    return table;
}

// Recursive descent over the expression's grammar, with the expression
// library's precedence: "^" binds tighter than a sign and to the right.
class Reader {
public:
    explicit Reader(std::string const& text) : text(text) {}

    // The whole text must be used up. For "2k" the number 2 is read and "k" is left over, so the
    // result is empty rather than a partial term. Blanks are not skipped either, so an expression
    // containing one is refused.
    std::optional<Term> read() {
        std::optional<Term> term = sum();
        if (!term || pos != text.size()) return std::nullopt;
        return term;
    }

private:
    // The loop folds to the left, so "a-b-c" becomes (a-b)-c. Recursing on the right operand
    // instead would change its value.
    std::optional<Term> sum() {
        std::optional<Term> left = product();
        while (left && (peek() == '+' || peek() == '-')) {
            Term::Kind const kind = text[pos++] == '+' ? Term::Kind::plus : Term::Kind::minus;
            std::optional<Term> right = product();
            if (!right) return std::nullopt;
            left = Term{kind, 0, {}, {std::move(*left), std::move(*right)}};
        }
        return left;
    }

    std::optional<Term> product() {
        std::optional<Term> left = signed_power();
        while (left && (peek() == '*' || peek() == '/')) {
            Term::Kind const kind = text[pos++] == '*' ? Term::Kind::times : Term::Kind::divide;
            std::optional<Term> right = signed_power();
            if (!right) return std::nullopt;
            left = Term{kind, 0, {}, {std::move(*left), std::move(*right)}};
        }
        return left;
    }

    // A sign takes a whole signed power as its operand, so "-2^2" is -(2^2) = -4. The exponent is
    // read by this same method, which allows "2^-1" and groups "2^3^2" as 2^(3^2) = 512.
    std::optional<Term> signed_power() {
        if (peek() == '-' || peek() == '+') {
            bool const negative = text[pos++] == '-';
            std::optional<Term> inner = signed_power();
            // A leading plus leaves no node: "+x" gives the same term as "x".
            if (!inner || !negative) return inner;
            return Term{Term::Kind::negate, 0, {}, {std::move(*inner)}};
        }
        std::optional<Term> base = primary();
        if (base && peek() == '^') {
            ++pos;
            std::optional<Term> exponent = signed_power();
            if (!exponent) return std::nullopt;
            return Term{Term::Kind::power, 0, {}, {std::move(*base), std::move(*exponent)}};
        }
        return base;
    }

    // Tries a bracketed sum, then a number, then a word. Numbers come before words, so a name
    // can't start with a digit.
    std::optional<Term> primary() {
        if (peek() == '(') {
            ++pos;
            std::optional<Term> inner = sum();
            if (!inner || peek() != ')') return std::nullopt;
            ++pos;
            return inner;
        }
        if (std::isdigit(static_cast<unsigned char>(peek())) || peek() == '.') {
            char const* start = text.c_str() + pos;
            char* end = nullptr;
            double const value = std::strtod(start, &end);
            if (end == start) return std::nullopt;
            // Moves past exactly what strtod consumed, including an exponent such as the "e-3" of
            // "1e-3", so that its minus is not taken for an operator.
            pos += static_cast<std::size_t>(end - start);
            return Term{Term::Kind::number, value, {}, {}};
        }
        std::size_t const start = pos;
        while (pos < text.size() && (std::isalnum(static_cast<unsigned char>(text[pos])) ||
                                     text[pos] == '_')) {
            ++pos;
        }
        if (pos == start) return std::nullopt;
        std::string word = text.substr(start, pos - start);
        // Only a bracket directly after the word makes it a call. Without one, even "sin" is read
        // as a plain name.
        if (peek() != '(') return Term{Term::Kind::name, 0, std::move(word), {}};
        if (functions().count(word) == 0) return std::nullopt;
        ++pos;
        std::optional<Term> argument = sum();
        if (!argument || peek() != ')') return std::nullopt;
        ++pos;
        return Term{Term::Kind::function, 0, std::move(word), {std::move(*argument)}};
    }

    // Gives a null character at the end of the text, which matches no operator or bracket, so
    // callers can test the next character without a bounds check.
    char peek() const { return pos < text.size() ? text[pos] : '\0'; }

    // Held by reference, so the string must outlive the reader. The terms copy the names they keep
    // and don't depend on it.
    std::string const& text;
    std::size_t pos = 0;
};

// Empty as soon as any name in the term has no value; the lack passes up through every enclosing
// term. The two constants are matched before the table, so an entry of the same name there has no
// effect.
std::optional<double> value_of(Term const& term, ValueTable const& values) {
    auto const arg = [&](std::size_t i) { return value_of(term.arguments[i], values); };
    switch (term.kind) {
    case Term::Kind::number:
        return term.number;
    case Term::Kind::name: {
        if (term.name == "_pi") return M_PI;
        if (term.name == "_e") return M_E;
        auto const found = values.find(term.name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    case Term::Kind::negate: {
        auto const a = arg(0);
        return a ? std::optional<double>(-*a) : std::nullopt;
    }
    case Term::Kind::function: {
        auto const a = arg(0);
        // The lookup can't throw for a term from the reader, which admits only names in the table.
        return a ? std::optional<double>(functions().at(term.name).evaluate(*a)) : std::nullopt;
    }
    default:
        break;
    }
    // Only the two-operand kinds get this far.
    auto const a = arg(0);
    auto const b = arg(1);
    if (!a || !b) return std::nullopt;
    switch (term.kind) {
    case Term::Kind::plus: return *a + *b;
    case Term::Kind::minus: return *a - *b;
    case Term::Kind::times: return *a * *b;
    case Term::Kind::divide: return *a / *b;
    default: return std::pow(*a, *b);
    }
}

// Writes `term` as MathML, each name as `id_of(name)`.
void write_term(XmlWriter& out, Term const& term, std::function<std::string(std::string const&)> const& id_of) {
    switch (term.kind) {
    case Term::Kind::number:
        out.spaced_text("cn", XmlWriter::number_text(term.number));
        return;
    case Term::Kind::name:
        if (term.name == "_pi") return out.empty("pi");
        if (term.name == "_e") return out.empty("exponentiale");
        if (term.name == "t") {  // the time, which no model value may be named
            out.start("csymbol");
            out.attribute("encoding", "text");
            out.attribute("definitionURL", "http://www.sbml.org/sbml/symbols/time");
            out.raw(" t ");
            out.end();
            return;
        }
        out.spaced_text("ci", id_of(term.name));
        return;
    default:
        break;
    }
    out.start("apply");
    switch (term.kind) {
    case Term::Kind::plus: out.empty("plus"); break;
    case Term::Kind::minus:
    // MathML's minus with a single argument is a negation, so both kinds share the element and the
    // argument count tells them apart.
    case Term::Kind::negate: out.empty("minus"); break;
    case Term::Kind::times: out.empty("times"); break;
    case Term::Kind::divide: out.empty("divide"); break;
    case Term::Kind::power: out.empty("power"); break;
    default:
        out.empty(functions().at(term.name).element);
        if (term.name == "log10") {  // SBML's log takes its base first
            out.start("logbase");
            write_integer(out, 10);
            out.end();
        }
        break;
    }
    // The operator comes first and its arguments follow in reading order, which matters for minus,
    // divide and power.
    for (Term const& argument : term.arguments) write_term(out, argument, id_of);
    out.end();
}

}  // namespace

void write_integer(XmlWriter& out, long long value) {
    out.start("cn");
    out.attribute("type", "integer");
    out.raw(" " + std::to_string(value) + " ");
    out.end();
}

struct SbmlMath::Tree {
    Term term;
};

// The result has a tree only if the expression parses, every name in it has a value, and
// evaluating it gives `value` again, which guards against reading it differently from whoever
// computed that number.
SbmlMath SbmlMath::read(std::string const& expression, ValueTable const& values, double value) {
    SbmlMath math;
    std::optional<Term> term = Reader(expression).read();
    if (!term) return math;
    std::optional<double> const again = value_of(*term, values);
    if (!again) return math;
    // The tolerance is relative: for 1000 a difference of 1e-9 passes, while for 0 the match must
    // be exact. A NaN `value` skips the comparison. The negated form also refuses a result that is
    // itself NaN, since comparisons with NaN are false.
    if (!std::isnan(value) && !(std::fabs(*again - value) <= 1e-12 * std::fabs(value))) return math;
    math.tree = std::make_shared<Tree const>(Tree{std::move(*term)});
    return math;
}

// Needs a tree, so call it only on a result whose reading succeeded.
void SbmlMath::write(XmlWriter& out, std::function<std::string(std::string const&)> const& id_of) const {
    out.start("math");
    out.attribute("xmlns", MATHML_NAMESPACE);
    write_term(out, tree->term, id_of);
    out.end();
}

}  // namespace QRTcore::model_detail
