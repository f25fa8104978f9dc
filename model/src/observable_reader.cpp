// [observables] and [functions]: each entry checked where it is written, so
// that every fault names its line and column.

#include "observable_reader.h"

#include <utility>

#include "expressions.h"
#include "messages.h"
#include "qrtcore/qrt2_parser.h"

namespace QRTcore::model_detail {

namespace {

// Values and keys carry separate source positions, hence two overloads: a bad value is reported
// where the value stands, a bad name or misplaced key where the key stands.
SectionFault fault_at(toml::node const& node, std::string what) {
    return {node.source(), std::move(what)};
}

SectionFault fault_at(toml::key const& key, std::string what) {
    return {key.source(), std::move(what)};
}

// ---- observables -----------------------------------------------------------

// An observable's entries: where its patterns and bounds are written.
struct ObservableEntries {
    // A null value pointer in any of these entries means that the key was not written. The kind
    // has meaning only once patterns is set.
    Entry patterns{};
    ObservableKind kind = ObservableKind::molecules;
    Entry at_least{}, at_most{}, exactly{};
};

// Only sorts the entries by key and leaves their values unchecked; read_bounds and read_patterns
// do that. Going in file order makes the first fault in the file the one reported.
std::optional<SectionFault> find_entries(toml::table const& table, std::string const& what,
                                         ObservableEntries& found) {
    for (Entry const& entry : in_file_order(table)) {
        std::string const key(entry.key->str());
        if (key == "molecules" || key == "species") {
            // TOML allows a key only once per table, so an entry already present here must be the
            // other of the two keys.
            if (found.patterns.value != nullptr) {
                return fault_at(*entry.key, what + " counts molecules or species, not both");
            }
            found.patterns = entry;
            found.kind = key == "molecules" ? ObservableKind::molecules : ObservableKind::species;
        } else if (key == "at_least" || key == "at_most" || key == "exactly") {
            (key == "at_least"  ? found.at_least
             : key == "at_most" ? found.at_most
                                : found.exactly) = entry;
        } else {
            return fault_at(*entry.key,
                            "unknown key " + in_quotes(key) + " in " + what +
                                " (expected molecules, species, at_least, at_most or exactly)");
        }
    }
    return std::nullopt;
}

// Accepts one string or an array of strings. Patterns and texts grow together, so texts[i] is the
// source of patterns[i]. After a fault they may hold the earlier patterns, and the caller has to
// discard them.
std::optional<SectionFault> read_patterns(Entry const& entry, std::string const& what,
                                          MoleculeDeclarations const& molecules,
                                          std::vector<PatternCounter>& patterns,
                                          std::vector<std::string>& texts) {
    std::vector<toml::node const*> nodes;
    if (auto const* list = entry.value->as_array()) {
        for (toml::node const& node : *list) nodes.push_back(&node);
    } else {
        nodes.push_back(entry.value);
    }
    // Only an empty array gets here without nodes, since a single value always adds one.
    if (nodes.empty()) return fault_at(*entry.value, what + " has no pattern");
    for (toml::node const* node : nodes) {
        auto const* text = node->as_string();
        if (text == nullptr) {
            return fault_at(*node, what + ": a pattern must be QRT2 text in a string");
        }
        std::string const pattern_what = what + " pattern " + in_quotes(text->get());
        QRT2ParseResult read = parse_QRT2_pattern(text->get(), molecules.get_molecule_types());
        if (!read.ok()) {
            // The fault is placed at the string in the file, while the byte counts from the start
            // of the pattern text, which is all the parser sees.
            return fault_at(*node, pattern_what + ": " + read.message + " (at byte " +
                                       std::to_string(read.position) + ")");
        }
        PatternCounter counter(std::move(read.graph));
        // Refused at reading, because network_text counts on observables being weighable unless
        // memory runs out.
        if (!counter.counts_exactly()) {
            return fault_at(*node, pattern_what + " has too many symmetries to be counted exactly");
        }
        patterns.push_back(std::move(counter));
        texts.push_back(text->get());
    }
    return std::nullopt;
}

// An absent key leaves the bound empty, which read_bounds tells apart from a written 0. A float
// such as 1.0 is refused because it is not a TOML integer.
std::optional<SectionFault> read_bound(Entry const& entry, std::string const& what,
                                       std::optional<unsigned long long>& bound) {
    if (entry.value == nullptr) return std::nullopt;
    auto const* integer = entry.value->as_integer();
    if (integer == nullptr || integer->get() < 0) {
        return fault_at(*entry.value, what + ": " + in_quotes(std::string(entry.key->str())) +
                                          " must be a non-negative integer");
    }
    // The sign was tested above, so the cast cannot wrap a negative number into a huge bound.
    bound = static_cast<unsigned long long>(integer->get());
    return std::nullopt;
}

// A species observable's bounds: at least 1 unless set; "exactly" alone.
std::optional<SectionFault> read_bounds(ObservableEntries const& entries, std::string const& what,
                                        OccurrenceBounds& bounds) {
    // This check comes before the values are read, so a bound on a molecules observable is refused
    // as misplaced even when its value is malformed too.
    Entry const* given[] = {&entries.at_least, &entries.at_most, &entries.exactly};
    for (Entry const* entry : given) {
        if (entry->value != nullptr && entries.kind == ObservableKind::molecules) {
            return fault_at(*entry->key, what + " counts molecules; " +
                                             in_quotes(std::string(entry->key->str())) +
                                             " bounds a species observable");
        }
    }
    std::optional<unsigned long long> at_least, at_most, exactly;
    // Each pair holds pointers, so read_bound writes straight into the three optionals above.
    for (auto const& [entry, slot] :
         {std::pair{&entries.at_least, &at_least}, std::pair{&entries.at_most, &at_most},
          std::pair{&entries.exactly, &exactly}}) {
        if (auto fault = read_bound(*entry, what, *slot)) return fault;
    }
    if (exactly && (at_least || at_most)) {
        return fault_at(*entries.exactly.key,
                        what + ": 'exactly' goes with neither 'at_least' nor 'at_most'");
    }
    // With exactly = 3 the range is 3 to 3; with at_most = 2 alone it is 1 to 2; with nothing set
    // it is 1 upwards, at_most staying empty.
    bounds.at_least = exactly ? *exactly : at_least.value_or(1);
    bounds.at_most = exactly ? exactly : at_most;
    // Because at_least defaults to 1, at_most = 0 alone is refused here; a count of zero needs
    // exactly = 0, or at_least = 0 beside it.
    if (bounds.at_most && *bounds.at_most < bounds.at_least) {
        Entry const& where = entries.at_most.value != nullptr ? entries.at_most : entries.at_least;
        return fault_at(*where.value, what + " holds no species: at least " +
                                          std::to_string(bounds.at_least) + " and at most " +
                                          std::to_string(*bounds.at_most) + " occurrences");
    }
    return std::nullopt;
}

// Appends to out only after every check has passed, so a fault leaves out as it was, and
// read_observables can take out.back() as the new observable after a success.
std::optional<SectionFault> read_observable(Entry const& entry,
                                            MoleculeDeclarations const& molecules,
                                            NameKinds const& names,
                                            std::vector<ModelObservable>& out) {
    std::string const name(entry.key->str());
    // The name is checked before the table, since every later message quotes it.
    std::string const why_not = why_not_a_new_name(name, names);
    if (!why_not.empty()) {
        return fault_at(*entry.key, "observable name " + in_quotes(name) + " " + why_not);
    }
    std::string const what = "observable " + in_quotes(name);
    toml::table const* table = entry.value->as_table();
    if (table == nullptr) {
        return fault_at(*entry.value, what + " must be a table such as { molecules = \"A(x)\" }");
    }
    ObservableEntries entries;
    if (auto fault = find_entries(*table, what, entries)) return fault;
    if (entries.patterns.value == nullptr) {
        return fault_at(*entry.value,
                        what + " has no pattern (give molecules = ... or species = ...)");
    }
    OccurrenceBounds bounds;
    if (auto fault = read_bounds(entries, what, bounds)) return fault;
    std::vector<PatternCounter> patterns;
    std::vector<std::string> texts;
    if (auto fault = read_patterns(entries.patterns, what, molecules, patterns, texts)) {
        return fault;
    }
    out.push_back(
        {ObservableDefinition(name, entries.kind, std::move(patterns), bounds), std::move(texts)});
    return std::nullopt;
}

// ---- functions -------------------------------------------------------------

struct PendingFunction {
    Entry entry;
    std::string name;
    std::string expression;
    // Filled in only after all function names are known, as places in the pending list.
    std::vector<std::size_t> uses;  // the functions it refers to, by place
};

}  // namespace

// Depth-first walk that lists an item after everything it uses: {{1}, {2}, {}} gives 2, 1, 0. A
// cycle gives an empty order and fills cycle, so {{1}, {0}} gives 0, 1, 0. Every index in uses
// must be below uses.size(). An empty input also gives an empty order, so callers must compare
// sizes instead of testing for emptiness.
std::vector<std::size_t> dependency_order(std::vector<std::vector<std::size_t>> const& uses,
                                          std::vector<std::size_t>& cycle) {
    enum State { unvisited, visiting, done };
    std::vector<State> state(uses.size(), unvisited);
    std::vector<std::size_t> order;
    // The walk keeps its own stack, so that a long chain cannot exhaust the
    // call stack.
    for (std::size_t root = 0; root < uses.size(); ++root) {
        // Items reached from an earlier root are already in the order and must not be added twice.
        if (state[root] != unvisited) continue;
        std::vector<std::pair<std::size_t, std::size_t>> path{{root, 0}};  // (item, next use)
        state[root] = visiting;
        while (!path.empty()) {
            // These are references into path, and both pop_back and emplace_back end their
            // validity. Nothing below may use index or next after either call.
            auto& [index, next] = path.back();
            if (next == uses[index].size()) {
                state[index] = done;
                order.push_back(index);
                path.pop_back();
                continue;
            }
            // The position moves on before the used item is entered, so the walk resumes at the
            // following use when it comes back.
            std::size_t const used = uses[index][next++];
            // An item in the visiting state is still on the path, so the search below is sure to
            // find it. The part of the path before it only leads to the cycle and is left out.
            if (state[used] == visiting) {
                auto start = path.begin();
                while (start->first != used) ++start;
                cycle.clear();
                for (auto it = start; it != path.end(); ++it) cycle.push_back(it->first);
                // The item that closes the loop is repeated at the end, so the message can read "f
                // -> g -> f".
                cycle.push_back(used);
                return {};
            }
            // An item already done is skipped, which makes repeated or shared uses harmless.
            if (state[used] == unvisited) {
                state[used] = visiting;
                path.emplace_back(used, 0);
            }
        }
    }
    return order;
}

// Returns an empty string when the name can be used, otherwise a phrase that the caller puts after
// the quoted name.
std::string why_not_a_new_name(std::string const& name, NameKinds const& names) {
    std::string why_not;
    if (!is_parameter_name(name, why_not)) return why_not;
    if (name == TIME_NAME) return "is reserved for the time";
    auto const taken = names.find(name);
    if (taken != names.end()) {
        return std::string("is already the name of ") +
               (taken->second == "observable" ? "an " : "a ") + taken->second;
    }
    return {};
}

// The set is sorted, so with several unknown names the first in string order is reported, not the
// first in the expression. The time passes without being in names.
std::string unknown_name(std::set<std::string> const& used, NameKinds const& names) {
    for (std::string const& name : used) {
        if (name != TIME_NAME && names.count(name) == 0) {
            return "refers to unknown name " + in_quotes(name) +
                   " (not a parameter, observable or function)";
        }
    }
    return {};
}

// A function counts as depending on the state even if it uses nothing but parameters, because only
// its kind is looked at. A name missing from names does not count; unknown_name is the check for
// that.
bool depends_on_state(std::set<std::string> const& used, NameKinds const& names) {
    for (std::string const& name : used) {
        auto const kind = names.find(name);
        if (name == TIME_NAME || (kind != names.end() && kind->second != "parameter")) return true;
    }
    return false;
}

std::optional<SectionFault> read_observables(toml::table const& table,
                                             MoleculeDeclarations const& molecules,
                                             NameKinds& names, std::vector<ModelObservable>& out) {
    for (Entry const& entry : in_file_order(table)) {
        if (auto fault = read_observable(entry, molecules, names, out)) return fault;
        // Registered at once, so a function read later cannot take an observable's name and its
        // expression can refer to it.
        names[out.back().definition.get_name()] = "observable";
    }
    return std::nullopt;
}

// Works in two passes: the first registers every name, the second reads the expressions, so a
// function may use one written further down. Parameters and observables must already be in names.
// A fault leaves out unchanged, but names keeps the functions registered so far.
std::optional<SectionFault> read_functions(toml::table const& table, NameKinds& names,
                                           std::vector<ModelFunction>& out) {
    std::vector<PendingFunction> pending;
    std::map<std::string, std::size_t, std::less<>> place;
    for (Entry const& entry : in_file_order(table)) {
        std::string const name(entry.key->str());
        std::string const why_not = why_not_a_new_name(name, names);
        if (!why_not.empty()) {
            return fault_at(*entry.key, "function name " + in_quotes(name) + " " + why_not);
        }
        std::string const what = "function " + in_quotes(name);
        auto const* text = entry.value->as_string();
        if (text == nullptr) {
            return fault_at(*entry.value, what + " must be an expression in a string");
        }
        std::size_t const control = control_byte_at(text->get());
        if (control != std::string::npos) {
            return fault_at(*entry.value, what + " has a control character (at byte " +
                                              std::to_string(control) + ")");
        }
        // The entry is kept for its source position, which the second pass needs to place its
        // faults.
        PendingFunction function{entry, name, {}, {}};
        // Blanks between tokens are dropped, so "k1 * A" becomes "k1*A". One inside a name is
        // refused, because closing up "k 1" would turn it into a different name.
        if (!without_blanks(text->get(), function.expression)) {
            return fault_at(*entry.value, what + " has a blank inside a name or number");
        }
        names[name] = "function";
        // The place is taken before the push, so it is the index the function is about to get.
        place[name] = pending.size();
        pending.push_back(std::move(function));
    }
    for (PendingFunction& function : pending) {
        std::string const what = "function " + in_quotes(function.name);
        ExpressionResult const read = read_expression(function.expression);
        if (!read.message.empty()) {
            return fault_at(*function.entry.value, what + " " + read.message);
        }
        // Checked before the uses are collected, so every name that has no place below is a
        // parameter, an observable or the time.
        std::string const unknown = unknown_name(read.names, names);
        if (!unknown.empty()) return fault_at(*function.entry.value, what + " " + unknown);
        for (std::string const& used : read.names) {
            // Only functions have a place; the other names cannot be part of a cycle and add no
            // use.
            auto const found = place.find(used);
            if (found != place.end()) function.uses.push_back(found->second);
        }
    }
    std::vector<std::vector<std::size_t>> uses;
    for (PendingFunction const& function : pending) uses.push_back(function.uses);
    std::vector<std::size_t> cycle;
    // Only the length of the order matters here, as a shorter one means a cycle. A function that
    // uses itself is caught too, with the path "f -> f". An empty table passes because both sizes
    // are zero.
    if (dependency_order(uses, cycle).size() != pending.size()) {
        std::string path;
        for (std::size_t i : cycle) path += (path.empty() ? "" : " -> ") + pending[i].name;
        // The cycle is never empty at this point, so front() is valid, and the fault is placed at
        // the function where the reported path starts.
        PendingFunction const& first = pending[cycle.front()];
        return fault_at(*first.entry.value,
                        "function " + in_quotes(first.name) + " is defined in a cycle: " + path);
    }
    // The functions go out in file order, not in dependency order, so whoever evaluates them must
    // not assume that a function comes after the ones it uses.
    for (PendingFunction& function : pending) {
        out.push_back({function.name, std::move(function.expression)});
    }
    return std::nullopt;
}

}  // namespace QRTcore::model_detail
