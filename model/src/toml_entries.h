#pragma once

// A TOML table's entries in the order of the file, and the fault a section
// reader reports, shared by the readers of the model's sections. Private to
// the model library: no public header includes toml++.

#include <toml++/toml.h>

#include <algorithm>
#include <string>
#include <vector>

namespace QRTcore::model_detail {

/// One key of a table with its value.
struct Entry {
    toml::key const* key;
    toml::node const* value;
};

/// The entries of `table` in the order the file writes them (toml++ keeps
/// a table's keys sorted; a model keeps the order of the file).
inline std::vector<Entry> in_file_order(toml::table const& table) {
    std::vector<Entry> entries;
    for (auto const& [key, value] : table) entries.push_back({&key, &value});
    std::stable_sort(entries.begin(), entries.end(), [](Entry const& a, Entry const& b) {
        auto const& p = a.key->source().begin;
        auto const& q = b.key->source().begin;
        return p.line != q.line ? p.line < q.line : p.column < q.column;
    });
    return entries;
}

/// What a section reader found wrong, and where.
struct SectionFault {
    toml::source_region where;
    std::string what;
};

}  // namespace QRTcore::model_detail
