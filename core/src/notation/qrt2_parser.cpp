// Reading the QRT2 notation into a new pattern graph.
//
// A recursive-descent reader over the bytes of the text. Every step either
// succeeds or records one message with its position and returns false, and
// the steps above it stop at once; the graph under construction is then
// dropped whole, so a failed read leaves nothing behind.

#include "qrtcore/qrt2_parser.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "notation/described_byte.h"
#include "qrtcore/builtins.h"

namespace QRTcore {

std::string described_byte(char c) {
    auto const byte = static_cast<unsigned char>(c);
    if (byte == ' ') return "a blank";
    if (byte > 0x20 && byte < 0x7f) return std::string{'\'', c, '\''};
    char hex[16];
    std::snprintf(hex, sizeof hex, "byte 0x%02x", byte);
    return hex;
}

namespace {

// Names, labels and numbers are runs of these bytes; everything else is
// punctuation of the notation or does not belong in it at all.
bool is_token_byte(char c) {
    auto const byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
    return std::string_view("().,~!").find(c) == std::string_view::npos;
}

}  // namespace

bool is_QRT2_name(std::string_view name) {
    if (name.empty()) return false;
    for (char const c : name) {
        if (!is_token_byte(c)) return false;
    }
    return true;
}

namespace {

// The length of the well-formed UTF-8 character that starts at `at`, or 0
// if the bytes there are not one (a stray continuation byte, an overlong or
// surrogate form, a cut sequence).
std::size_t utf8_length(std::string_view text, std::size_t at) {
    auto const byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(at);
    if (lead < 0x80) return 1;
    // The allowed range of the second byte narrows for a few lead bytes; the
    // later bytes are always continuation bytes.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
    }
    return length;
}

void append_escaped_byte(std::string& out, unsigned char byte) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
    out += hex;
}

// One character of a quoted name: control characters (C0, DEL and C1) and
// bytes that are not UTF-8 as "\xhh", the backslash and the quote escaped,
// so that a message shows every byte of the name unambiguously and cannot
// disturb a terminal.
void append_quoted_character(std::string& out, std::string_view character, bool well_formed) {
    auto const lead = static_cast<unsigned char>(character.front());
    bool const c1_control =
        well_formed && lead == 0xc2 && static_cast<unsigned char>(character[1]) < 0xa0;
    if (!well_formed || lead < 0x20 || lead == 0x7f || c1_control) {
        for (char const c : character) append_escaped_byte(out, static_cast<unsigned char>(c));
    } else if (lead == '\\' || lead == '\'') {
        out += '\\';
        out += character.front();
    } else {
        out += character;
    }
}

// A name or token quoted for a message: at most its first 40 bytes, cut
// between characters, then "..." if anything was left out, so that a huge
// input cannot make a huge message nor a cut one show half a character.
std::string quoted(std::string_view token) {
    constexpr std::size_t shown = 40;
    std::string out = "'";
    std::size_t at = 0;
    while (at < token.size()) {
        std::size_t const length = utf8_length(token, at);
        std::size_t const step = length == 0 ? 1 : length;
        if (at + step > shown) break;
        append_quoted_character(out, token.substr(at, step), length != 0);
        at += step;
    }
    if (at < token.size()) out += "...";
    out += '\'';
    return out;
}

// Why `name` cannot stand in the text as itself, or empty if it can.
std::string name_fault(std::string_view name) {
    if (name.empty()) return "is empty";
    for (char const c : name) {
        if (!is_token_byte(c)) return "contains " + described_byte(c);
    }
    return std::string();
}

// Why some label of `state_type` cannot stand in the text, or empty. Only a
// label state type lists its labels; other kinds print none or a number.
std::string label_fault(StateType const& state_type) {
    auto const* labels = dynamic_cast<LabelStateType const*>(&state_type);
    if (labels == nullptr) return std::string();
    for (std::string const& label : labels->get_allowed_labels()) {
        std::string const fault = name_fault(label);
        if (!fault.empty()) {
            return "label " + quoted(label) + " of state type " + quoted(state_type.get_name()) +
                   " " + fault;
        }
    }
    return std::string();
}

// The component types that `type`'s out-edge declarations name, by name, so
// that the first fault reported does not depend on where the types live.
std::vector<NodeType const*> component_types(NodeType const& type) {
    std::vector<NodeType const*> components;
    for (auto entry = type.edges_out_begin(); entry != type.edges_out_end(); ++entry) {
        if (*entry->first < ENTITY_NODE_TYPE) components.push_back(entry->first);
    }
    std::sort(components.begin(), components.end(),
              [](NodeType const* a, NodeType const* b) { return a->less(*b); });
    return components;
}

// The first name or label that a graph of `molecule` may have to print and
// that the notation cannot carry, or empty: the names of the molecule type
// and of every component type its declarations reach (components nest, and
// a type may nest itself), and the labels their label state types allow now.
// Labels allowed after the check are not seen: text printed with one of them
// may be refused on reading, or read back as something else.
std::string unwritable_name_in(NodeType const& molecule) {
    std::vector<NodeType const*> open{&molecule};
    std::set<NodeType const*> seen{&molecule};
    std::set<StateType const*> seen_states;
    for (std::size_t next = 0; next < open.size(); ++next) {
        NodeType const& type = *open[next];
        std::string fault = name_fault(type.get_type_name());
        if (!fault.empty()) {
            if (&type == &molecule) return "its name " + fault;
            return "component type name " + quoted(type.get_type_name()) + " " + fault;
        }
        if (seen_states.insert(type.get_state_type()).second) {
            fault = label_fault(*type.get_state_type());
            if (!fault.empty()) return fault;
        }
        for (NodeType const* component : component_types(type)) {
            if (seen.insert(component).second) open.push_back(component);
        }
    }
    return std::string();
}

}  // namespace

bool MoleculeTypes::add(NodeType const& type) {
    if (!check(type).empty()) return false;
    return by_name.emplace(type.get_type_name(), &type).second;
}

std::string MoleculeTypes::check(NodeType const& type) const {
    std::string const name = quoted(type.get_type_name());
    if (!(type < ENTITY_NODE_TYPE)) return name + " is not an entity type";
    std::string const fault = unwritable_name_in(type);
    if (!fault.empty()) {
        return "molecule type " + name + " cannot be written in QRT2 text: " + fault;
    }
    if (find(type.get_type_name()) != nullptr) {
        return "a molecule type named " + name + " is declared already";
    }
    return std::string();
}

NodeType const* MoleculeTypes::find(std::string_view name) const {
    auto const found = by_name.find(name);
    return found == by_name.end() ? nullptr : found->second;
}

namespace {

// One entry of a node type's out-edge table.
struct Declaration {
    NodeType const* type = nullptr;      // the key; not owned
    NodeFunction const* count = nullptr;  // its typing function; owned by the table's type
};

// A bond number met in the text and the bound bond node it stands for.
struct NumberedBond {
    Node* bond = nullptr;        // owned by the graph being built
    Node* first_site = nullptr;  // likewise
    std::size_t position = 0;    // of the first "!"
    bool closed = false;         // whether the second site has been met
};

class Reader {
public:
    Reader(std::string_view text, MoleculeTypes const& molecule_types, bool unwritten_state_is_any)
        : text(text),
          molecule_types(molecule_types),
          unwritten_state_is_any(unwritten_state_is_any),
          graph(std::make_unique<PatternGraph>()) {}

    QRT2ParseResult run() {
        if (text.empty()) {
            fail(0, "empty input");
        } else if (read_species() && check_bonds_closed()) {
            return QRT2ParseResult{std::move(graph), std::string(), 0};
        }
        return QRT2ParseResult{nullptr, std::move(message), error_position};
    }

private:
    bool read_species() {
        do {
            if (!read_molecule()) return false;
        } while (accept('.'));
        if (at_end()) return true;
        if (peek() == ')') return fail(pos, "')' without a matching '('");
        return fail(pos, "expected '.' or end of input, found " + found());
    }

    bool read_molecule() {
        std::size_t const start = pos;
        std::string_view const name = read_token();
        if (name.empty()) return fail(start, "expected a molecule name, found " + found());
        NodeType const* type = molecule_types.find(name);
        if (type == nullptr) return fail(start, "unknown molecule type " + quoted(name));
        return read_entity(*type, nullptr, start, 0);
    }

    // Reads what follows an entity's name: its state, bonds and components.
    // `depth` counts the parentheses around it.
    bool read_entity(NodeType const& type, Node* parent, std::size_t name_position,
                     std::size_t depth) {
        Declaration link;
        if (!find_link(type, name_position, link)) return false;
        Node* node = add_node(type);
        if (parent != nullptr) graph->add_edge(parent, node);
        if (accept('~')) {
            if (!read_state(*node)) return false;
        } else if (unwritten_state_is_any && node->get_state()->get_kind() == State::Kind::label) {
            node->get_state()->set_state(WILDCARD_STRING);
        }
        if (!read_bonds(*node, link)) return false;
        if (peek() != '(') return true;
        // "A()" is A with no component written.
        if (text.substr(pos, 2) == "()") {
            pos += 2;
            return true;
        }
        return read_components(*node, depth + 1);
    }

    // Which kind of text follows "~" is decided by the state the node's type
    // gave it: a label for a label state, a number for a counter.
    bool read_state(Node& node) {
        std::size_t const start = pos;
        std::string_view const token = read_token();
        State* state = node.get_state();
        std::string const& state_type = state->get_type()->get_name();
        switch (state->get_kind()) {
        case State::Kind::label:
            if (token.empty()) return fail(start, "expected a label after '~', found " + found());
            if (!state->set_state(std::string(token))) {
                return fail(start, "label " + quoted(token) + " is not allowed by state type " +
                                       quoted(state_type));
            }
            return true;
        case State::Kind::counter: {
            if (token.empty()) {
                return fail(start, "expected a counter value after '~', found " + found());
            }
            int value = 0;
            if (!read_int(token, start, "counter value", true, value)) return false;
            if (!state->set_state(value)) {
                return fail(start, "counter value " + quoted(token) +
                                       " is not allowed by state type " + quoted(state_type));
            }
            return true;
        }
        case State::Kind::plain:
            break;
        }
        return fail(start - 1, quoted(node.get_type()->get_type_name()) + " has no state to set");
    }

    // A site that writes no "!" gets one unbound bond node of its declared
    // link type, as a freshly declared site has.
    bool read_bonds(Node& site, Declaration const& link) {
        int const limit = link.type == nullptr ? 0 : link.count->map(site);
        int written = 0;
        while (peek() == '!') {
            std::size_t const mark = pos++;
            std::string const& name = site.get_type()->get_type_name();
            if (link.type == nullptr) return fail(mark, quoted(name) + " declares no bond");
            if (++written > limit) {
                return fail(mark, "too many bonds on " + quoted(name) + ": its type declares " +
                                      std::to_string(limit));
            }
            if (!read_bond(site, *link.type, mark)) return false;
        }
        if (written == 0 && limit > 0) graph->add_edge(&site, add_node(*link.type));
        return true;
    }

    bool read_bond(Node& site, NodeType const& link_type, std::size_t mark) {
        std::size_t const start = pos;
        std::string_view const token = read_token();
        if (token == BOUND_STRING || token == WILDCARD_STRING) {
            Node* bond = add_bond_node(link_type, token, mark);
            if (bond == nullptr) return false;
            graph->add_edge(&site, bond);
            return true;
        }
        if (token.empty()) {
            return fail(start, "expected a bond number, '+' or '?' after '!', found " + found());
        }
        int number = 0;
        if (!read_int(token, start, "bond number", false, number)) return false;
        return join(site, link_type, number, mark);
    }

    // The first site with a number makes the bound bond node; the second
    // points to it as well; a third is refused.
    bool join(Node& site, NodeType const& link_type, int number, std::size_t mark) {
        auto const [entry, first_use] = numbered_bonds.try_emplace(number);
        NumberedBond& numbered = entry->second;
        std::string const bond_name = "bond " + std::to_string(number);
        if (first_use) {
            numbered.bond = add_bond_node(link_type, BOUND_STRING, mark);
            if (numbered.bond == nullptr) return false;
            numbered.first_site = &site;
            numbered.position = mark;
            graph->add_edge(&site, numbered.bond);
            return true;
        }
        if (numbered.closed) return fail(mark, bond_name + " is used more than twice");
        if (numbered.first_site == &site) return fail(mark, bond_name + " joins a site to itself");
        if (*numbered.bond->get_type() != link_type) {
            return fail(mark, bond_name + " joins sites of different link types");
        }
        numbered.closed = true;
        graph->add_edge(&site, numbered.bond);
        return true;
    }

    bool read_components(Node& parent, std::size_t depth) {
        std::size_t const open = pos++;
        // The only bound on this recursion (read_entity and read_components
        // call each other once per parenthesis).
        if (depth > QRT2_MAX_NESTING_DEPTH) {
            return fail(open, "components nested deeper than " +
                                  std::to_string(QRT2_MAX_NESTING_DEPTH) + " levels");
        }
        // How many components of each declared type this parent has so far.
        std::vector<std::pair<NodeType const*, int>> used;
        do {
            std::size_t const start = pos;
            std::string_view const name = read_token();
            if (name.empty()) return fail(start, "expected a component name, found " + found());
            Declaration component;
            if (!find_component(*parent.get_type(), name, start, component)) return false;
            if (++count_of(used, component.type) > component.count->map(parent)) {
                return fail(start, "too many " + quoted(name) + " components in " +
                                       quoted(parent.get_type()->get_type_name()) +
                                       ": its type declares " +
                                       std::to_string(component.count->map(parent)));
            }
            if (!read_entity(*component.type, &parent, start, depth)) return false;
        } while (accept(','));
        if (accept(')')) return true;
        if (at_end()) return fail(pos, "missing ')' for the '(' at " + std::to_string(open));
        return fail(pos, "expected ',' or ')', found " + found());
    }

    bool check_bonds_closed() {
        NumberedBond const* first_open = nullptr;
        int open_number = 0;
        for (auto const& [number, numbered] : numbered_bonds) {
            if (numbered.closed) continue;
            if (first_open != nullptr && first_open->position < numbered.position) continue;
            first_open = &numbered;
            open_number = number;
        }
        if (first_open == nullptr) return true;
        return fail(first_open->position,
                    "bond " + std::to_string(open_number) + " is used only once");
    }

    // ---- Declarations -----------------------------------------------------

    // The entity key of `parent`'s out-edge table named `name`. Component
    // names are scoped by the type that declares them.
    bool find_component(NodeType const& parent, std::string_view name, std::size_t position,
                        Declaration& out) {
        for (auto entry = parent.edges_out_begin(); entry != parent.edges_out_end(); ++entry) {
            NodeType const* key = entry->first;
            if (!(*key < ENTITY_NODE_TYPE) || key->get_type_name() != name) continue;
            // Two keys of one name cannot be told apart in the text.
            if (out.type != nullptr) {
                return fail(position, quoted(parent.get_type_name()) + " declares component " +
                                          quoted(name) + " more than once");
            }
            out = Declaration{key, entry->second};
        }
        if (out.type != nullptr) return true;
        return fail(position, quoted(parent.get_type_name()) + " has no component " + quoted(name));
    }

    // The link key of `type`'s out-edge table, if it declares one. A type with
    // several link keys is refused: a "!" could not say which one it means.
    bool find_link(NodeType const& type, std::size_t position, Declaration& out) {
        for (auto entry = type.edges_out_begin(); entry != type.edges_out_end(); ++entry) {
            if (!(*entry->first < LINK_NODE_TYPE)) continue;
            if (out.type != nullptr) {
                return fail(position,
                            quoted(type.get_type_name()) + " declares more than one link type");
            }
            out = Declaration{entry->first, entry->second};
        }
        return true;
    }

    // ---- Building ---------------------------------------------------------

    Node* add_node(NodeType const& type) {
        Node* node = new Node(type);
        graph->add_node(node);  // the graph owns it from here
        return node;
    }

    // A bond node of `link_type` in state `label`, or null (with a message)
    // if that type's states cannot hold it.
    Node* add_bond_node(NodeType const& link_type, std::string_view label, std::size_t mark) {
        Node* bond = add_node(link_type);
        if (bond->get_state()->set_state(std::string(label))) return bond;
        fail(mark, quoted(link_type.get_type_name()) + " cannot take the state " + quoted(label));
        return nullptr;
    }

    static int& count_of(std::vector<std::pair<NodeType const*, int>>& counts,
                         NodeType const* type) {
        for (auto& entry : counts) {
            if (entry.first == type) return entry.second;
        }
        return counts.emplace_back(type, 0).second;
    }

    // ---- Bytes ------------------------------------------------------------

    bool at_end() const { return pos == text.size(); }
    char peek() const { return at_end() ? '\0' : text[pos]; }

    bool accept(char c) {
        if (at_end() || text[pos] != c) return false;
        ++pos;
        return true;
    }

    std::string_view read_token() {
        std::size_t const start = pos;
        while (!at_end() && is_token_byte(text[pos])) ++pos;
        return text.substr(start, pos - start);
    }

    // A whole token as a decimal that fits in 32 bits, spelt as the printer
    // spells it: no plus sign, no leading zeros, and a minus sign only where
    // `may_be_negative` and only before a value other than zero. Refusing the
    // other spellings gives each value one text, so that neither "!00" nor a
    // run of a million zeros stands for bond 0.
    bool read_int(std::string_view token, std::size_t start, char const* what,
                  bool may_be_negative, int& value) {
        char const* const last = token.data() + token.size();
        auto const [end, error] = std::from_chars(token.data(), last, value);
        if (error == std::errc::invalid_argument || end != last) {
            return fail(start, quoted(token) + " is not a decimal " + what);
        }
        bool const negative = token.front() == '-';
        if (negative && !may_be_negative) return fail(start, quoted(token) + " is not a " + what);
        std::size_t const first_digit = negative ? 1 : 0;
        if (token.size() > first_digit + 1 && token[first_digit] == '0') {
            return fail(start + first_digit, std::string(what) + " " + quoted(token) +
                                                 " has a leading zero");
        }
        if (negative && token == "-0") {
            return fail(start, std::string(what) + " " + quoted(token) + " is zero with a sign");
        }
        if (error == std::errc::result_out_of_range) {
            return fail(start,
                        std::string(what) + " " + quoted(token) + " does not fit in 32 bits");
        }
        return true;
    }

    // The byte at the reading position, as a message shows it.
    std::string found() const {
        return at_end() ? "end of input" : described_byte(text[pos]);
    }

    bool fail(std::size_t position, std::string text_of_fault) {
        error_position = position;
        message = std::move(text_of_fault);
        return false;
    }

    std::string_view text;
    std::size_t pos = 0;
    MoleculeTypes const& molecule_types;
    bool unwritten_state_is_any;
    std::unique_ptr<PatternGraph> graph;
    std::map<int, NumberedBond> numbered_bonds;
    std::string message;
    std::size_t error_position = 0;
};

}  // namespace

QRT2ParseResult parse_QRT2_string(std::string_view text, MoleculeTypes const& molecule_types) {
    return Reader(text, molecule_types, false).run();
}

QRT2ParseResult parse_QRT2_pattern(std::string_view text, MoleculeTypes const& molecule_types) {
    return Reader(text, molecule_types, true).run();
}

}  // namespace QRTcore
