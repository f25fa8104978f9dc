#pragma once

// Model expressions as SBML math, so that an exported parameter defined by
// an expression stays defined by it (an initial assignment) and a change of
// a base parameter in an SBML tool carries through.
//
// The expressions are read here by a small parser of their arithmetic
// (numbers, names, + - * / ^, unary signs, parentheses, the constants _pi
// and _e, and the functions SBML's core has: sin, cos, tan, asin, acos, atan,
// sinh, cosh, tanh, exp, ln, log (natural, as the expressions read it),
// log10, sqrt, abs). The MathML is written element by element from the
// parsed tree, never from the expression's text, so that no parameter name
// can be read as a constant of the formula language. The name "t" is the
// time (SBML's csymbol time; no parameter, observable or function may take
// it). An expression using anything else (min, max, ...) gives no math; the
// caller then writes its value only, or refuses the export where a value
// cannot stand in.

#include <functional>
#include <memory>
#include <string>

#include "expressions.h"
#include "xml_writer.h"

namespace QRTcore::model_detail {

inline constexpr char const* MATHML_NAMESPACE = "http://www.w3.org/1998/Math/MathML";

/// Writes `<cn type="integer"> value </cn>`.
void write_integer(XmlWriter& out, long long value);

/// One expression read for SBML. Copies share the parsed tree.
class SbmlMath {
public:
    /// The math of `expression`; none (`!ok()`) when the expression uses what
    /// the parser above does not carry, or when its tree does not give
    /// `value` back from `values` (a guard against any difference between the
    /// two readings; a NaN `value`, an expression not finite where it was
    /// evaluated, is no guard).
    static SbmlMath read(std::string const& expression, ValueTable const& values, double value);

    bool ok() const { return tree != nullptr; }

    /// Writes the `math` element, each name as `id_of(name)`; only when ok().
    void write(XmlWriter& out, std::function<std::string(std::string const&)> const& id_of) const;

private:
    struct Tree;
    std::shared_ptr<Tree const> tree;
};

}  // namespace QRTcore::model_detail
