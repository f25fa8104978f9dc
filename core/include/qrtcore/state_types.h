#pragma once

#include <set>
#include <string>

namespace QRTcore {

class State;

/// The type of a node's state. Identified by name everywhere: two objects with
/// one name are the same state type.
class StateType {
public:
    /// A root state type (no parent).
    explicit StateType(std::string name);
    /// A state type below `parent`; refers to `parent`, does not own it.
    StateType(std::string name, StateType const& parent);
    virtual ~StateType();

    StateType(StateType const&) = delete;
    StateType& operator=(StateType const&) = delete;

    /// A new state of this type with its default content; the caller owns it.
    virtual State* get_state_object() const;
    /// Whether `value` is an acceptable counter value (never, for a plain type).
    virtual bool check_state(int value) const;
    /// Whether `label` is an acceptable label (never, for a plain type).
    virtual bool check_state(std::string const& label) const;

    /// The name, as a copy.
    std::string get_label() const { return name; }
    /// The name.
    std::string const& get_name() const { return name; }
    /// The parent type, or null for a root; not owned.
    StateType const* get_parent() const { return parent; }

    /// Same name (one object is trivially so: matching and labelling compare
    /// the types of every pair of states, nearly always of one object).
    bool operator==(StateType const& other) const { return this == &other || name == other.name; }
    /// Subtype test: this type is `other` or descends from it (by name).
    bool operator<(StateType const& other) const;
    /// Byte-wise order of the names.
    bool less(StateType const& other) const { return name < other.name; }

private:
    std::string name;
    StateType const* parent;
};

/// A state type whose states hold one label out of a growing set.
class LabelStateType : public StateType {
public:
    /// `default_label` and the wildcard "?" are allowed from the start. Relies
    /// on no other static object, so it may run during static initialisation.
    LabelStateType(std::string name, std::string default_label);
    /// The same, below `parent` (referred to, not owned).
    LabelStateType(std::string name, StateType const& parent, std::string default_label);
    ~LabelStateType() override;

    State* get_state_object() const override;
    using StateType::check_state;
    /// True iff `label` is allowed (the wildcard always is).
    bool check_state(std::string const& label) const override;

    /// Allows `label`; true iff it was not allowed before. Any label is
    /// taken, but one that `is_QRT2_name` refuses (empty, a blank, or one of
    /// "().,~!") prints as text that does not read back as itself;
    /// `MoleculeTypes::add` refuses types that allow such labels.
    bool add_state(std::string const& label);

    /// The label given to every new state of this type.
    std::string const& get_default_label() const { return default_label; }
    /// Every allowed label, in byte order.
    std::set<std::string> const& get_allowed_labels() const { return allowed_labels; }

private:
    std::string default_label;
    std::set<std::string> allowed_labels;
};

/// The state type of bond nodes: labels "-" (unbound, the default), "+" (bound)
/// and the wildcard.
class BondStateType : public LabelStateType {
public:
    /// Labels "-" (the default), "+" and "?". Relies on no other static
    /// object, so it may run during static initialisation.
    explicit BondStateType(std::string name);
    /// The same, below `parent` (referred to, not owned).
    BondStateType(std::string name, StateType const& parent);
    ~BondStateType() override;

    State* get_state_object() const override;
    /// A new bond state, bound ("+") or unbound ("-"); the caller owns it.
    State* get_state_object(bool bound) const;
};

/// A state type whose states hold a non-negative 32-bit counter.
class CounterStateType : public StateType {
public:
    explicit CounterStateType(std::string name);
    CounterStateType(std::string name, StateType const& parent);
    ~CounterStateType() override;

    State* get_state_object() const override;
    using StateType::check_state;
    /// True iff `value` is zero or positive.
    bool check_state(int value) const override;
};

}  // namespace QRTcore
