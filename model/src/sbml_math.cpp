// A small reader of model expressions into SBML math trees (see the header).

#include "sbml_math.h"

#include <sbml/SBMLTypes.h>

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
    enum class Kind { number, name, plus, minus, times, divide, power, negate, function };
    Kind kind = Kind::number;
    double number = 0;
    std::string name;  // a parameter, or the function's name
    std::vector<Term> arguments;
};

struct Function {
    ASTNodeType_t type;
    double (*evaluate)(double);
};

std::map<std::string, Function> const& functions() {
    static std::map<std::string, Function> const table = {
        {"sin", {AST_FUNCTION_SIN, [](double x) { return std::sin(x); }}},
        {"cos", {AST_FUNCTION_COS, [](double x) { return std::cos(x); }}},
        {"tan", {AST_FUNCTION_TAN, [](double x) { return std::tan(x); }}},
        {"asin", {AST_FUNCTION_ARCSIN, [](double x) { return std::asin(x); }}},
        {"acos", {AST_FUNCTION_ARCCOS, [](double x) { return std::acos(x); }}},
        {"atan", {AST_FUNCTION_ARCTAN, [](double x) { return std::atan(x); }}},
        {"sinh", {AST_FUNCTION_SINH, [](double x) { return std::sinh(x); }}},
        {"cosh", {AST_FUNCTION_COSH, [](double x) { return std::cosh(x); }}},
        {"tanh", {AST_FUNCTION_TANH, [](double x) { return std::tanh(x); }}},
        {"exp", {AST_FUNCTION_EXP, [](double x) { return std::exp(x); }}},
        {"ln", {AST_FUNCTION_LN, [](double x) { return std::log(x); }}},
        {"log", {AST_FUNCTION_LN, [](double x) { return std::log(x); }}},
        {"log10", {AST_FUNCTION_LOG, [](double x) { return std::log10(x); }}},
        {"sqrt", {AST_FUNCTION_ROOT, [](double x) { return std::sqrt(x); }}},
        {"abs", {AST_FUNCTION_ABS, [](double x) { return std::fabs(x); }}},
    };
    return table;
}

// Recursive descent over the expression's grammar, with the expression
// library's precedence: "^" binds tighter than a sign and to the right.
class Reader {
public:
    explicit Reader(std::string const& text) : text(text) {}

    std::optional<Term> read() {
        std::optional<Term> term = sum();
        if (!term || pos != text.size()) return std::nullopt;
        return term;
    }

private:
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

    std::optional<Term> signed_power() {
        if (peek() == '-' || peek() == '+') {
            bool const negative = text[pos++] == '-';
            std::optional<Term> inner = signed_power();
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
        if (peek() != '(') return Term{Term::Kind::name, 0, std::move(word), {}};
        if (functions().count(word) == 0) return std::nullopt;
        ++pos;
        std::optional<Term> argument = sum();
        if (!argument || peek() != ')') return std::nullopt;
        ++pos;
        return Term{Term::Kind::function, 0, std::move(word), {std::move(*argument)}};
    }

    char peek() const { return pos < text.size() ? text[pos] : '\0'; }

    std::string const& text;
    std::size_t pos = 0;
};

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
        return a ? std::optional<double>(functions().at(term.name).evaluate(*a)) : std::nullopt;
    }
    default:
        break;
    }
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

ASTNode* tree_of(Term const& term, std::function<std::string(std::string const&)> const& id_of) {
    ASTNode* node = nullptr;
    switch (term.kind) {
    case Term::Kind::number:
        node = new ASTNode(AST_REAL);
        node->setValue(term.number);
        return node;
    case Term::Kind::name:
        if (term.name == "_pi") return new ASTNode(AST_CONSTANT_PI);
        if (term.name == "_e") return new ASTNode(AST_CONSTANT_E);
        node = new ASTNode(AST_NAME);
        node->setName(id_of(term.name).c_str());
        return node;
    case Term::Kind::plus: node = new ASTNode(AST_PLUS); break;
    case Term::Kind::minus:
    case Term::Kind::negate: node = new ASTNode(AST_MINUS); break;
    case Term::Kind::times: node = new ASTNode(AST_TIMES); break;
    case Term::Kind::divide: node = new ASTNode(AST_DIVIDE); break;
    case Term::Kind::power: node = new ASTNode(AST_POWER); break;
    case Term::Kind::function: {
        node = new ASTNode(functions().at(term.name).type);
        if (term.name == "log10") {  // SBML's log takes its base first
            auto* base = new ASTNode(AST_INTEGER);
            base->setValue(10);
            node->addChild(base);
        }
        break;
    }
    }
    for (Term const& argument : term.arguments) node->addChild(tree_of(argument, id_of));
    return node;
}

}  // namespace

std::unique_ptr<ASTNode> sbml_math(std::string const& expression, ValueTable const& values,
                                   double value,
                                   std::function<std::string(std::string const&)> const& id_of) {
    std::optional<Term> const term = Reader(expression).read();
    if (!term) return nullptr;
    std::optional<double> const again = value_of(*term, values);
    if (!again || std::fabs(*again - value) > 1e-12 * std::fabs(value)) return nullptr;
    return std::unique_ptr<ASTNode>(tree_of(*term, id_of));
}

}  // namespace QRTcore::model_detail
