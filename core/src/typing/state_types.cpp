/*
 * Builds the types that decide which values a node's state may hold, and makes states that start
 * at a type's default. A plain type refuses every value, a label type accepts the strings in its
 * own set, and a counter type accepts integers from zero up. States ask these checks before they
 * change, so the rules live here and not in the states. A parent is kept by address, so it must
 * outlive the types built on it.
 */
#include "qrtcore/state_types.h"

#include <utility>

#include "qrtcore/states.h"
#include "typing/type_lifetimes.h"

namespace QRTcore {

namespace {

// The built-in labels as literals. A state type may be built during static
// initialisation, in a file that does not include builtins.h and so may run
// before the built-in string constants exist; these need no construction.
// They equal WILDCARD_STRING, UNBOUND_STRING and BOUND_STRING.
constexpr char wildcard_label[] = "?";
constexpr char unbound_label[] = "-";
constexpr char bound_label[] = "+";

}  // namespace

StateType::StateType(std::string name) : name(std::move(name)), parent(nullptr) {}

StateType::StateType(std::string name, StateType const& parent)
    : name(std::move(name)), parent(&parent) {}

// Derived state types end here too, so each destroyed type is counted once.
StateType::~StateType() { count_destroyed_type(); }

State* StateType::get_state_object() const { return new State(*this); }

bool StateType::check_state(int) const { return false; }

bool StateType::check_state(std::string const&) const { return false; }

// Walks from this type up to the root and compares names, so a type is also < itself. That makes
// it an "is a kind of" test and not a strict order; sorting has to go through less().
bool StateType::operator<(StateType const& other) const {
    for (StateType const* t = this; t != nullptr; t = t->parent) {
        if (t->name == other.name) return true;
    }
    return false;
}

LabelStateType::LabelStateType(std::string name, std::string default_label)
    : StateType(std::move(name)), default_label(std::move(default_label)) {
    allowed_labels.insert(wildcard_label);
    // The parameter of the same name has been moved from, so the member must be read through
    // this->.
    allowed_labels.insert(this->default_label);
}

LabelStateType::LabelStateType(std::string name, StateType const& parent,
                               std::string default_label)
    : StateType(std::move(name), parent), default_label(std::move(default_label)) {
    allowed_labels.insert(wildcard_label);
    allowed_labels.insert(this->default_label);
}

LabelStateType::~LabelStateType() = default;

State* LabelStateType::get_state_object() const { return new LabelState(*this, default_label); }

bool LabelStateType::check_state(std::string const& label) const {
    return allowed_labels.count(label) != 0;
}

// Returns true when the label is new; adding it again changes nothing and returns false.
bool LabelStateType::add_state(std::string const& label) {
    return allowed_labels.insert(label).second;
}

BondStateType::BondStateType(std::string name) : LabelStateType(std::move(name), unbound_label) {
    add_state(bound_label);
}

BondStateType::BondStateType(std::string name, StateType const& parent)
    : LabelStateType(std::move(name), parent, unbound_label) {
    add_state(bound_label);
}

BondStateType::~BondStateType() = default;

State* BondStateType::get_state_object() const { return new BondState(*this, get_default_label()); }

// Both labels were put in the allowed set by the constructors, so the state starts with a label
// that its type accepts.
State* BondStateType::get_state_object(bool bound) const {
    return new BondState(*this, bound ? bound_label : unbound_label);
}

CounterStateType::CounterStateType(std::string name) : StateType(std::move(name)) {}

CounterStateType::CounterStateType(std::string name, StateType const& parent)
    : StateType(std::move(name), parent) {}

CounterStateType::~CounterStateType() = default;

State* CounterStateType::get_state_object() const { return new CounterState(*this, 0); }

// Zero is a valid count; -1 is the first value refused.
bool CounterStateType::check_state(int value) const { return value >= 0; }

}  // namespace QRTcore
