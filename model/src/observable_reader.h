#pragma once

// The readers of a model's [observables] and [functions] sections, and the
// name checks that functions and functional rates share. Parameters,
// observables and functions share one set of names; "t" is the time.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qrtcore/model.h"
#include "toml_entries.h"

namespace QRTcore::model_detail {

/// The name of the time in functions and rates.
inline std::string const TIME_NAME = "t";

/// The section each name of the shared set was declared in, by name:
/// "parameter", "observable" or "function".
using NameKinds = std::map<std::string, std::string, std::less<>>;

/// Why `name` cannot be declared anew: not a name, a built-in's, the time's,
/// or taken (saying by what); empty when it can.
std::string why_not_a_new_name(std::string const& name, NameKinds const& names);

/// "refers to unknown name 'x' (...)" for the first name of `used` that is
/// none of the shared names nor the time; empty when there is none.
std::string unknown_name(std::set<std::string> const& used, NameKinds const& names);

/// Whether any name of `used` is an observable, a function or the time, so
/// that what uses them changes as the network runs.
bool depends_on_state(std::set<std::string> const& used, NameKinds const& names);

/// An order in which items that use others can be evaluated (`uses[i]`:
/// the items item i uses, by place): each after every item it uses. Empty
/// when some item depends on itself; `cycle` then holds one cycle's items
/// from its first, which ends it again ("f -> g -> f").
std::vector<std::size_t> dependency_order(std::vector<std::vector<std::size_t>> const& uses,
                                          std::vector<std::size_t>& cycle);

/// Reads [observables] into `out`, patterns read with `molecules`' types,
/// and adds their names to `names`.
std::optional<SectionFault> read_observables(toml::table const& table,
                                             MoleculeDeclarations const& molecules,
                                             NameKinds& names, std::vector<ModelObservable>& out);

/// Reads [functions] into `out` and adds their names to `names`: every name
/// a function uses must be known (functions may use later ones), and no
/// function may depend on itself.
std::optional<SectionFault> read_functions(toml::table const& table, NameKinds& names,
                                           std::vector<ModelFunction>& out);

}  // namespace QRTcore::model_detail
