/*
 * Holds the values that nodes carry and the ways to change, print and compare them. A change goes
 * through set_state, which asks the state's type first and leaves the old value in place when it
 * is refused. Comparison looks at the type first, then the kind, then the value; the kind must
 * match before another state is cast to a derived class. Two relations exist side by side: == is
 * used for matching and honours wildcards, while less gives a plain order.
 */
#include "qrtcore/states.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "qrtcore/builtins.h"

namespace QRTcore {

// ---- State ----------------------------------------------------------------

State* State::clone() const { return new State(*this); }

State::~State() = default;

// The base refuses every change. A derived state overrides the calls that fit its value, so
// setting a number on a label state ends here and returns false.
bool State::set_state(std::string const&) { return false; }
bool State::set_state(int) { return false; }
bool State::add(int) { return false; }
bool State::increment() { return false; }
bool State::decrement() { return false; }

// The three extra characters are the opening mark and the two brackets. The string is created
// filled with the opening mark, so position 0 is already right and the rest is overwritten: '~',
// name "S" and content "7" give five characters, "~[S]7".
std::string State::type_tag(char open, std::string const& content) const {
    std::string const& name = type->get_name();
    std::string out(name.size() + 3 + content.size(), open);
    out[1] = '[';
    name.copy(&out[2], name.size());
    out[2 + name.size()] = ']';
    content.copy(&out[3 + name.size()], content.size());
    return out;
}

std::string State::get_label() const { return type_tag('~', std::string()); }

std::string State::get_QRT2_string() const { return std::string(); }

bool State::operator==(State const& other) const {
    return *type == *other.type && kind == other.kind;
}

bool State::less(State const& other) const {
    if (*type != *other.type) return type->less(*other.type);
    return kind < other.kind;
}

bool State::is_wildcard() const { return false; }

// ---- LabelState -----------------------------------------------------------

LabelState::LabelState(LabelStateType const& type, std::string label)
    : State(type, Kind::label), label(std::move(label)) {}

// Stores the label without asking the type; set_state is where a label is checked.
LabelState::LabelState(StateType const& type, std::string label)
    : State(type, Kind::label), label(std::move(label)) {}

State* LabelState::clone() const { return new LabelState(*this); }

LabelState::~LabelState() = default;

bool LabelState::set_state(std::string const& new_label) {
    if (!get_type()->check_state(new_label)) return false;
    label = new_label;
    return true;
}

std::string LabelState::get_label() const { return type_tag('~', label); }

std::string LabelState::get_QRT2_string() const { return "~" + label; }

// A wildcard on either side matches any label of the same type, so this relation is not
// transitive: "?" equals both "a" and "b", yet "a" differs from "b". Don't group or sort states by
// it.
bool LabelState::operator==(State const& other) const {
    if (*get_type() != *other.get_type()) return false;
    // Same type name but another kind of state: never equal.
    if (other.get_kind() != Kind::label) return false;
    // The kind test above makes this cast valid; bond states pass it as well, because they are
    // built with Kind::label.
    auto const& other_label = static_cast<LabelState const&>(other).label;
    return label == WILDCARD_STRING || other_label == WILDCARD_STRING || label == other_label;
}

// Compares the label text as it stands, so "?" sorts like any other string and stays distinct from
// "a", although == calls them equal.
bool LabelState::less(State const& other) const {
    if (*get_type() != *other.get_type()) return get_type()->less(*other.get_type());
    if (other.get_kind() != Kind::label) return get_kind() < other.get_kind();
    return label < static_cast<LabelState const&>(other).label;
}

bool LabelState::is_wildcard() const { return label == WILDCARD_STRING; }

// ---- BondState ------------------------------------------------------------

BondState::BondState(BondStateType const& type, std::string label)
    : LabelState(static_cast<StateType const&>(type), std::move(label)) {}

State* BondState::clone() const { return new BondState(*this); }

BondState::~BondState() = default;

std::string BondState::get_label() const { return type_tag('!', get_value()); }

std::string BondState::get_QRT2_string() const { return "!" + get_value(); }

// ---- CounterState ---------------------------------------------------------

CounterState::CounterState(CounterStateType const& type, int value)
    : State(type, Kind::counter), value(value) {}

State* CounterState::clone() const { return new CounterState(*this); }

CounterState::~CounterState() = default;

bool CounterState::set_state(int candidate) {
    if (!get_type()->check_state(candidate)) return false;
    value = candidate;
    return true;
}

// A candidate outside the 32-bit range is refused before the type is asked:
// the sum is formed in 64 bits, so it never wraps.
bool CounterState::add(int delta) {
    // With value 2147483647 and delta 1 the sum is 2147483648, which is above the int range, so
    // the call returns false and the value stays.
    std::int64_t const candidate = std::int64_t{value} + delta;
    if (candidate < std::numeric_limits<int>::min() || candidate > std::numeric_limits<int>::max()) {
        return false;
    }
    return set_state(static_cast<int>(candidate));
}

bool CounterState::increment() { return add(1); }

// At zero this asks for -1, which a counter type refuses, so the counter stays at zero and the
// caller gets false.
bool CounterState::decrement() { return add(-1); }

std::string CounterState::get_label() const { return type_tag('~', std::to_string(value)); }

std::string CounterState::get_QRT2_string() const { return "~" + std::to_string(value); }

// Counters have no wildcard, so two of the same type are equal exactly when neither is less than
// the other.
bool CounterState::operator==(State const& other) const {
    if (*get_type() != *other.get_type()) return false;
    if (other.get_kind() != Kind::counter) return false;
    return value == static_cast<CounterState const&>(other).value;
}

bool CounterState::less(State const& other) const {
    if (*get_type() != *other.get_type()) return get_type()->less(*other.get_type());
    if (other.get_kind() != Kind::counter) return get_kind() < other.get_kind();
    return value < static_cast<CounterState const&>(other).value;
}

}  // namespace QRTcore
