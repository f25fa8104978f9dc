// Class texts: written once per node type and state and kept while no type
// has been destroyed, so that most calls copy them instead.

#include <string>
#include <typeinfo>
#include <utility>

#include "labels/class_texts.h"
#include "labels/colour_classes.h"

namespace QRTcore::labelling {

namespace {

// Texts kept per node type at most: a counter's states can take many values,
// and the texts of further ones are written in every call instead.
constexpr std::size_t max_kept_texts_per_type = 16;

// Whether states of this class have a text that follows from their class,
// type and content alone: the library's own classes. Any other class may
// override `get_label`. Classes are told apart by the address of their
// type_info, unique within this library; a duplicated type_info only means
// that its states' texts are written afresh in every call.
bool text_follows_from_content(std::type_info const* state_class) {
    return state_class == &typeid(LabelState) || state_class == &typeid(BondState) ||
           state_class == &typeid(CounterState) || state_class == &typeid(State);
}

}  // namespace

// Writes the text of nodes of `type` in `state` (":" + type name + what
// `State::get_label` gives) into `buffer` from `offset`, leaving a chunk of
// slack after it, and returns its length. Mostly written once per type and
// state and then kept (see `kept_text_of`), so plainness beats speed here.
std::size_t write_class_text(std::vector<char>& buffer, std::size_t offset, NodeType const& type,
                             State const& state) {
    std::string const& name = type.get_type_name();
    std::string const label = state.get_label();
    std::size_t const length = 1 + name.size() + label.size();
    if (buffer.size() < offset + length + chunk) buffer.resize(2 * (offset + length + chunk));
    char* const out = buffer.data() + offset;
    out[0] = ':';
    std::memcpy(out + 1, name.data(), name.size());
    std::memcpy(out + 1 + name.size(), label.data(), label.size());
    return length;
}

// Keeps a text for nodes of the chain's type in `state`, unless the type has
// its share of kept texts already (`kept_count`) or the state's class may
// write any text; returns it, or `none`.
std::size_t keep_text(TypeChain& chain, State const& state, std::type_info const* state_class,
                      std::size_t kept_count, Workspace& ws) {
    if (kept_count == max_kept_texts_per_type || !text_follows_from_content(state_class)) {
        return none;
    }
    KeptText kept;
    kept.state_type = state.get_type();
    kept.state_class = state_class;
    if (state.get_kind() == State::Kind::label) {
        kept.label = static_cast<LabelState const&>(state).get_value();
    } else if (state.get_kind() == State::Kind::counter) {
        kept.counter = static_cast<CounterState const&>(state).get_value();
    }
    if (!ws.kept_texts.empty()) kept.offset = ws.kept_texts.back().offset + ws.kept_texts.back().length;
    kept.length = write_class_text(ws.kept_chars, kept.offset, *chain.type, state);
    kept.next = chain.first_kept_text;
    chain.first_kept_text = ws.kept_texts.size();
    ws.kept_texts.push_back(std::move(kept));
    return chain.first_kept_text;
}

}  // namespace QRTcore::labelling
