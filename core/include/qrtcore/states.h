#pragma once

#include <string>

#include "qrtcore/block_pool.h"
#include "qrtcore/state_types.h"

namespace QRTcore {

/// Negation of `operator==` for any class of the library that defines it.
template <typename T>
bool operator!=(T const& a, T const& b) {
    return !(a == b);
}

/// The state a node carries. A plain `State` holds nothing but its type.
class State {
public:
    /// A plain state of `type`; refers to `type`, which must outlive the state.
    explicit State(StateType const& type) : type(&type) {}
    State(State const& other) = default;
    State& operator=(State const&) = delete;

    /// A new copy of the same class; the caller owns it.
    virtual State* clone() const;
    virtual ~State();

    // Every node holds a state of its own, so rule application clones and
    // frees states as often as nodes: they come from the thread's block
    // pool too (the destructor is virtual, so a release gets the size of
    // the class that was made).
    static void* operator new(std::size_t bytes) { return block_pool::allocate(bytes); }
    static void operator delete(void* block, std::size_t bytes) noexcept { block_pool::release(block, bytes); }

    /// Sets the label if the type accepts it; false and unchanged otherwise.
    virtual bool set_state(std::string const& label);
    /// Sets the counter if the type accepts it; false and unchanged otherwise.
    virtual bool set_state(int value);
    /// Adds `delta` to a counter if the result is accepted.
    virtual bool add(int delta);
    virtual bool increment();
    virtual bool decrement();

    /// Text after the type name in a node label, e.g. "~[Null]".
    virtual std::string get_label() const;
    /// Text after a name in the QRT2 notation ("" for a plain state).
    virtual std::string get_QRT2_string() const;

    /// Equal state types by name (labels and values as their classes add).
    virtual bool operator==(State const& other) const;
    /// Sorting order: by type name, then by content within one type.
    virtual bool less(State const& other) const;
    /// Whether this state matches every state of its type.
    virtual bool is_wildcard() const;

    /// The state's type; not owned.
    StateType const* get_type() const { return type; }

    /// Which class of state this is (bond states are label states). States of
    /// different kinds under one type name are outside the model; comparisons
    /// treat them as unequal and order them by kind, so sorting stays sound.
    enum class Kind : unsigned char { plain, label, counter };
    /// The class of this state.
    Kind get_kind() const { return kind; }

protected:
    State(StateType const& type, Kind kind) : type(&type), kind(kind) {}
    /// "<open>[<type name>]<content>": the shape of every state's label text.
    std::string type_tag(char open, std::string const& content) const;

private:
    StateType const* type;
    Kind kind = Kind::plain;
};

/// A state holding one label; "?" matches every label of the same type.
class LabelState : public State {
public:
    /// Stores `label` unchecked.
    LabelState(LabelStateType const& type, std::string label);
    LabelState(LabelState const& other) = default;

    State* clone() const override;
    ~LabelState() override;

    using State::set_state;
    bool set_state(std::string const& label) override;
    std::string get_label() const override;
    std::string get_QRT2_string() const override;
    bool operator==(State const& other) const override;
    bool less(State const& other) const override;
    bool is_wildcard() const override;

    /// The label itself.
    std::string const& get_value() const { return label; }

protected:
    /// Constructor for subclasses whose type is another label state type.
    LabelState(StateType const& type, std::string label);

private:
    std::string label;
};

/// The state of a bond node: "-" unbound, "+" bound, "?" either.
class BondState : public LabelState {
public:
    /// Stores `label` unchecked.
    BondState(BondStateType const& type, std::string label);
    BondState(BondState const& other) = default;

    State* clone() const override;
    ~BondState() override;

    std::string get_label() const override;
    std::string get_QRT2_string() const override;
};

/// A state holding a 32-bit counter that its type keeps non-negative.
class CounterState : public State {
public:
    /// Stores `value` unchecked.
    CounterState(CounterStateType const& type, int value);
    CounterState(CounterState const& other) = default;

    State* clone() const override;
    ~CounterState() override;

    using State::set_state;
    bool set_state(int value) override;
    bool add(int delta) override;
    bool increment() override;
    bool decrement() override;
    std::string get_label() const override;
    std::string get_QRT2_string() const override;
    bool operator==(State const& other) const override;
    bool less(State const& other) const override;

    /// The counter value.
    int get_value() const { return value; }

private:
    int value;
};

}  // namespace QRTcore
