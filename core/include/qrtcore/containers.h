#pragma once

#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace QRTcore {

/// An owning array of heap objects, filled and emptied at its back.
/// `T` is destroyed through a `T*`, so its destructor must be virtual if `T`
/// is a base class.
template <typename T>
class Vector {
public:
    Vector() = default;
    Vector(Vector const&) = delete;
    Vector& operator=(Vector const&) = delete;
    ~Vector() { clear(); }

    bool empty() const { return elements.empty(); }
    std::size_t size() const { return elements.size(); }
    /// The last element, still owned by the vector. Not on an empty vector.
    T* back() const { return elements.back(); }
    /// Appends `element` and takes ownership of it; when memory runs out the
    /// element is destroyed and the failure propagates.
    void deposit_back(T* element) {
        std::unique_ptr<T> owned(element);
        elements.push_back(element);
        owned.release();
    }
    /// Removes the last element and hands it to the caller. Not on an empty vector.
    T* withdraw_back() {
        T* last = elements.back();
        elements.pop_back();
        return last;
    }
    /// Appends a new default-constructed element, reached through `back()`.
    void push_back_default_element() {
        auto element = std::make_unique<T>();
        elements.push_back(element.get());
        element.release();
    }
    /// Destroys every element, last first.
    void clear() {
        while (!elements.empty()) delete withdraw_back();
    }

    /// Read access in order; the vector keeps ownership.
    typename std::vector<T*>::const_iterator begin() const { return elements.begin(); }
    typename std::vector<T*>::const_iterator end() const { return elements.end(); }

private:
    std::vector<T*> elements;
};

/// An owning linked list of copies: `push_back` stores a clone.
template <typename T>
class List {
public:
    using const_iterator = typename std::list<T*>::const_iterator;

    List() = default;
    List(List const&) = delete;
    List& operator=(List const&) = delete;
    ~List() { clear(); }

    /// Stores `element.clone()`; the argument stays the caller's. When memory
    /// runs out the list is unchanged and the clone is not leaked.
    bool push_back(T const& element) {
        std::unique_ptr<T> copy(element.clone());
        elements.push_back(copy.get());
        copy.release();
        return true;
    }

    /// Destroys the copy stored last; the list must not be empty.
    void pop_back() {
        delete elements.back();
        elements.pop_back();
    }

    bool empty() const { return elements.empty(); }
    std::size_t size() const { return elements.size(); }
    /// Read access in order of insertion; the list keeps ownership.
    const_iterator begin() const { return elements.begin(); }
    const_iterator end() const { return elements.end(); }
    /// Destroys every stored copy, last first.
    void clear() {
        while (!elements.empty()) {
            delete elements.back();
            elements.pop_back();
        }
    }

private:
    std::list<T*> elements;
};

/// An owning list that admits an element only if no element with the same
/// label is held (one graph per canonical label: the species list).
template <typename T>
class LabeledList {
    using Elements = std::list<T*>;

public:
    /// Iterates the elements in order of admission; `->` reaches their members.
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = T*;
        using reference = T&;

        iterator() = default;
        explicit iterator(typename Elements::iterator position) : position(position) {}

        bool operator!=(iterator const& other) const { return position != other.position; }
        bool operator==(iterator const& other) const { return position == other.position; }
        T* operator->() const { return *position; }
        T& operator*() const { return **position; }
        iterator& operator++() {
            ++position;
            return *this;
        }
        typename Elements::iterator base() const { return position; }

    private:
        typename Elements::iterator position{};
    };

    LabeledList() = default;
    LabeledList(LabeledList const&) = delete;
    LabeledList& operator=(LabeledList const&) = delete;
    ~LabeledList() { clear(); }

    /// Takes ownership of `element` and returns true if its label is new;
    /// otherwise returns false and the element stays the caller's.
    bool deposit_back(T* element) {
        std::string label = element->get_label();
        auto const slot = by_label.lower_bound(label);
        if (slot != by_label.end() && slot->first == label) return false;
        elements.push_back(element);
        by_label.emplace_hint(slot, std::move(label), std::prev(elements.end()));
        return true;
    }

    /// Number of elements held.
    std::size_t size() const { return elements.size(); }
    iterator begin() { return iterator(elements.begin()); }
    iterator end() { return iterator(elements.end()); }

    /// The element admitted under `label`, or null; the list keeps ownership.
    T* find(std::string const& label) const {
        auto const found = by_label.find(label);
        return found == by_label.end() ? nullptr : *found->second;
    }

    /// Destroys every element, last first.
    void clear() {
        by_label.clear();
        while (!elements.empty()) {
            delete elements.back();
            elements.pop_back();
        }
    }

private:
    Elements elements;
    std::map<std::string, typename Elements::iterator> by_label;
};

}  // namespace QRTcore
