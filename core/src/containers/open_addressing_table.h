#pragma once

// A map from small keys (addresses, 64-bit hashes) to values, for the hot
// loops that look up nodes, node types and canonical orders: open
// addressing with linear probing in a power-of-two array kept at most half
// full, so a lookup touches one or two slots, and Fibonacci hashing, so that
// addresses (whose low bits are alignment zeros) spread over the slots.
//
// A slot is in use only when it carries the table's current generation:
// `reset` empties the table by starting a new generation, without touching
// the slots, so a table reused for many small graphs costs nothing to clear.
//
// Slots are numbered; a slot number stays valid until the table grows
// (`insert` may grow it; `grew` tells the caller) or is reset.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace QRTcore::detail {

template <class Key, class Value>
class OpenAddressingTable {
    static_assert(std::is_pointer_v<Key> || std::is_integral_v<Key>,
                  "keys are addresses or integers, hashed by their bits");

public:
    static constexpr std::size_t no_slot = static_cast<std::size_t>(-1);

    /// Holds no slots, so costs no memory: `reset` before use.
    OpenAddressingTable() = default;
    /// Room for `expected` keys.
    explicit OpenAddressingTable(std::size_t expected) { reset(expected); }

    /// Empties the table and makes room for `expected` keys without growing.
    /// Keeps the slots it has, unless they are far more than needed.
    void reset(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected) capacity *= 2;
        held = 0;
        // What a very large use left is not worth keeping for small ones.
        bool const oversized = slots.size() > 4096 && slots.size() / 8 > capacity;
        if (slots.size() < capacity || oversized || ++generation == 0) {
            std::vector<Slot>(capacity).swap(slots);
            generation = 1;
        } else {
            capacity = slots.size();
        }
        set_capacity(capacity);
    }

    /// The slot of `key`, or `no_slot`.
    std::size_t find(Key key) const {
        for (std::size_t at = home(key); slots[at].generation == generation; at = (at + 1) & mask) {
            if (slots[at].key == key) return at;
        }
        return no_slot;
    }

    /// The slot of `key`, entered with `value` if it was not there; and
    /// whether it was entered. An entered key may have grown the table.
    std::pair<std::size_t, bool> insert(Key key, Value const& value) {
        std::size_t at = home(key);
        for (; slots[at].generation == generation; at = (at + 1) & mask) {
            if (slots[at].key == key) return {at, false};
        }
        if (2 * (held + 1) > mask + 1) {
            grow();
            return {insert(key, value).first, true};
        }
        slots[at].key = key;
        slots[at].value = value;
        slots[at].generation = generation;
        ++held;
        return {at, true};
    }

    Value& value(std::size_t slot) { return slots[slot].value; }
    Value const& value(std::size_t slot) const { return slots[slot].value; }
    Key key(std::size_t slot) const { return slots[slot].key; }

    /// How many times the table has grown since it was made: slot numbers
    /// taken before a change of this count are stale.
    std::size_t growth_count() const { return grown; }

    std::size_t size() const { return held; }
    std::size_t bytes() const { return slots.capacity() * sizeof(Slot); }

private:
    struct Slot {
        Key key{};
        std::uint32_t generation = 0;
        Value value{};
    };

    void set_capacity(std::size_t capacity) {
        mask = capacity - 1;
        // 64 less the bits of a slot number.
        shift = 64;
        for (std::size_t c = capacity; c > 1; c /= 2) --shift;
    }

    std::size_t home(Key key) const {
        std::uint64_t bits;
        if constexpr (std::is_pointer_v<Key>) {
            bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
        } else {
            bits = static_cast<std::uint64_t>(key);
        }
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> shift);
    }

    // Doubles the slots, keeping the entries of this generation.
    void grow() {
        std::vector<Slot> old(2 * (mask + 1));
        old.swap(slots);
        std::uint32_t const live = generation;
        generation = 1;
        set_capacity(slots.size());
        held = 0;
        ++grown;
        for (Slot const& slot : old) {
            if (slot.generation == live) insert(slot.key, slot.value);
        }
    }

    std::vector<Slot> slots;
    std::size_t mask = 0;
    unsigned shift = 64;
    std::size_t held = 0;
    std::size_t grown = 0;
    std::uint32_t generation = 0;
};

}  // namespace QRTcore::detail
