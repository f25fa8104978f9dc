#pragma once

// Model expressions as SBML math, so that an exported parameter defined by
// an expression stays defined by it (an initial assignment) and a change of
// a base parameter in an SBML tool carries through.
//
// The expressions are read here by a small parser of their arithmetic
// (numbers, names, + - * / ^, unary signs, parentheses, the constants _pi
// and _e, and the functions SBML's core has: sin, cos, tan, asin, acos, atan,
// sinh, cosh, tanh, exp, ln, log (natural, as the expressions read it),
// log10, sqrt, abs). The tree is built node by node, never parsed from text,
// so that no parameter name can be read as a constant of the formula
// language. An expression using anything else (min, max, ...) gives no
// math; the caller then writes its value only.

#include <functional>
#include <memory>
#include <string>

#include "expressions.h"

class ASTNode;  // libSBML's, in the global namespace in this build

namespace QRTcore::model_detail {

/// The SBML math of `expression`, each name written as `id_of(name)`; null
/// when the expression uses what the parser above does not carry, or when
/// its tree does not give `value` back from `values` (a guard against any
/// difference between the two readings).
std::unique_ptr<ASTNode> sbml_math(std::string const& expression, ValueTable const& values,
                                   double value,
                                   std::function<std::string(std::string const&)> const& id_of);

}  // namespace QRTcore::model_detail
