// Reads the network text format (docs/network_format.md) back into a
// network description. The text is line based with fields separated by one
// blank, so every fault is named by its line and the column of its field.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "expressions.h"
#include "messages.h"
#include "observable_reader.h"
#include "qrtcore/network_description.h"
#include "qrtcore/qrt2_parser.h"

namespace QRTcore {

namespace {

using model_detail::NameKinds;

using model_detail::in_quotes;

// One field of a line and the column (1-based) it starts at.
struct Field {
    // The field's own copy of its characters, so it outlives the line it was cut from;
    // read_functions() relies on this when it checks expressions after moving past their lines.
    std::string text;
    std::size_t column = 1;
};

// Reads the network in one forward pass. The block order matters: species must be known before
// observables and reactions refer to them by index, and parameters, observables and functions must
// be named before a rate may use them. The parsing steps return false once fail() has set the
// message, and the callers pass that false straight up, so the first fault ends the reading.
class NetworkReader {
public:
    // Neither argument is copied: the reader keeps a view of the text and a reference to the name,
    // so both must outlive it.
    NetworkReader(std::string_view text, std::string const& source_name)
        : text(text), source_name(source_name) {}

    // Meant to be called once per reader, since it moves the description or the message out and
    // leaves the position at the end. On a fault the partly filled description stays behind in the
    // reader, and the result carries only the message.
    NetworkDescriptionResult read() {
        NetworkDescriptionResult result;
        if (read_header() && read_parameters() && read_species() && read_observables() &&
            read_functions() && read_reactions() && read_end()) {
            result.description = std::move(out);
        } else {
            result.message = std::move(message);
        }
        return result;
    }

private:
    // ---- lines and fields ------------------------------------------------

    bool fail(std::size_t column, std::string const& what) {
        // Gives "SOURCE:LINE:COLUMN: what", for example "net.txt:7:3: ...". The line is whatever
        // line_number holds at this moment, so code that reports on an earlier line must set it
        // first. The false result lets callers write "return fail(...)".
        message = source_name + ":" + std::to_string(line_number) + ":" + std::to_string(column) +
                  ": " + what;
        return false;
    }

    // Moves to the next line; false (and a fault) at the end of the text.
    bool next_line(std::string const& expected) {
        if (position >= text.size()) {
            ++line_number;
            return fail(1, "the text ends where " + expected + " was expected");
        }
        std::size_t const end = text.find('\n', position);
        // The line is a view into the text without its '\n'. A '\r' before the newline is kept,
        // and split() then refuses it as a control byte.
        line = text.substr(position,
                           end == std::string_view::npos ? std::string_view::npos : end - position);
        position = end == std::string_view::npos ? text.size() : end + 1;
        ++line_number;
        return true;
    }

    // The current line's fields; exactly `count` of them, one blank apart.
    bool split(std::size_t count, std::string const& form, std::vector<Field>& fields) {
        fields.clear();
        std::size_t start = 0;
        while (true) {
            std::size_t const blank = line.find(' ', start);
            std::size_t const end = blank == std::string_view::npos ? line.size() : blank;
            // An empty field means a blank at either end, two blanks in a row, or an empty line.
            // For "a  b" the second search starts at offset 2 and finds a blank there at once, so
            // the fault is at column 3; "a " also fails at column 3, because the search starts at
            // the end of the line.
            if (end == start) {
                return fail(start + 1, line.empty() ? "expected " + form + ", found an empty line"
                                                    : "expected " + form +
                                                          ": one blank between fields, "
                                                          "none at either end");
            }
            fields.push_back({std::string(line.substr(start, end - start)), start + 1});
            if (blank == std::string_view::npos) break;
            start = blank + 1;
        }
        // Compared after the whole line is cut up, so that the message can give the number of
        // fields found.
        if (fields.size() != count) {
            return fail(1, "expected " + form + ", found " + std::to_string(fields.size()) +
                               (fields.size() == 1 ? " field" : " fields"));
        }
        for (Field const& field : fields) {
            for (char c : field.text) {
                // Without the cast, bytes from 0x80 up would be negative where char is signed and
                // would be refused as control bytes; with it, UTF-8 text passes. A tab is no
                // separator, so it lands inside a field and is refused here.
                auto const byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte == 0x7f) {
                    return fail(field.column, "a control byte in " + form);
                }
            }
        }
        return true;
    }

    bool count_of(Field const& field, std::size_t& count) {
        // At most 18 digits keeps the value below 10^18, which fits 64 bits, so std::stoull cannot
        // throw for a number out of range. Signs and blanks fail the digit test; leading zeros
        // pass.
        bool digits = !field.text.empty() && field.text.size() <= 18;
        for (char c : field.text) digits = digits && c >= '0' && c <= '9';
        if (!digits) return fail(field.column, in_quotes(field.text) + " is not a count");
        count = std::stoull(field.text);
        return true;
    }

    bool number_of(Field const& field, std::string const& what, double& value) {
        char const* start = field.text.c_str();
        char* end = nullptr;
        value = std::strtod(start, &end);
        // The whole field must be used up: "1.5x" stops at the 'x' and is refused. split() has
        // already refused fields with a NUL byte, so the '\0' found here is the end of the field.
        if (end == start || *end != '\0') {
            return fail(field.column, what + " " + in_quotes(field.text) + " is not a number");
        }
        // strtod also reads "inf" and "nan", and turns an overflow such as "1e999" into infinity;
        // all of these are refused here, so stored values are finite.
        if (!std::isfinite(value)) {
            return fail(field.column,
                        what + " " + in_quotes(field.text) + " is not a finite number");
        }
        return true;
    }

    // A block's head: "WORD COUNT".
    bool block(std::string const& word, std::size_t& count) {
        std::vector<Field> fields;
        if (!split(2, "'" + word + " COUNT'", fields)) return false;
        if (fields[0].text != word) {
            return fail(1, "expected '" + word + " COUNT', found " + in_quotes(fields[0].text));
        }
        // The count is not compared with the length of the text. Callers reserve nothing from it,
        // and a count that is too large ends in next_line()'s fault when the text runs out.
        return count_of(fields[1], count);
    }

    // The next line begins with `word` (a block that may be left out).
    bool next_is(std::string const& word) const {
        // Only looks ahead: position and line_number stay as they are, so the block's reader still
        // has to call next_line(). The blank after the word is part of the match, so a longer word
        // with the same beginning does not count as this block.
        std::string_view const rest = text.substr(position);
        return rest.substr(0, word.size() + 1) == word + " ";
    }

    // ---- blocks ----------------------------------------------------------

    bool read_header() {
        if (!next_line("the header")) return false;
        std::string const head = "# reaction network: ";
        if (line.substr(0, head.size()) != head) {
            return fail(1, "expected '" + head + "S species, R reactions'");
        }
        // The counts are kept as text and compared in read_end(), once the blocks have shown how
        // many species and reactions there are.
        header = std::string(line.substr(head.size()));
        if (!next_line("the status line")) return false;
        // A length of at least 3 requires one character or more of status after "# ".
        if (line.size() < 3 || line.substr(0, 2) != "# ") {
            return fail(1, "expected '# ' and how generation ended");
        }
        out.status = std::string(line.substr(2));
        return true;
    }

    bool read_parameters() {
        std::size_t count = 0;
        if (!next_line("'parameters COUNT'") || !block("parameters", count)) return false;
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<Field> fields;
            if (!next_line("a parameter") || !split(2, "'NAME VALUE'", fields)) return false;
            if (!new_name(fields[0], "parameter")) return false;
            NetworkDescription::Parameter parameter{fields[0].text, 0};
            if (!number_of(fields[1], "parameter " + in_quotes(parameter.name) + ": value",
                           parameter.value))
                return false;
            out.parameters.push_back(std::move(parameter));
        }
        return true;
    }

    bool read_species() {
        std::size_t count = 0;
        if (!next_line("'species COUNT'") || !block("species", count)) return false;
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<Field> fields;
            if (!next_line("a species") || !split(3, "'INDEX TEXT AMOUNT'", fields)) return false;
            // The written index is checked and then dropped; a species is known afterwards by its
            // place in out.species, counted from 0.
            if (!is_index(fields[0], i)) return false;
            NetworkDescription::Species species{fields[1].text, 0};
            if (!number_of(fields[2], "species " + fields[0].text + ": amount", species.amount)) {
                return false;
            }
            if (species.amount < 0) {
                return fail(fields[2].column, "species " + fields[0].text + ": amount is negative");
            }
            out.species.push_back(std::move(species));
        }
        return true;
    }

    bool read_observables() {
        // A text without this block is valid and leaves the list empty; the same holds for
        // functions.
        if (!next_is("observables")) return true;
        std::size_t count = 0;
        if (!next_line("'observables COUNT'") || !block("observables", count)) return false;
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<Field> fields;
            if (!next_line("an observable") || !split(2, "'NAME ENTRIES'", fields)) return false;
            if (!new_name(fields[0], "observable")) return false;
            // The name is copied into the row because the entry loop refills the same fields
            // vector.
            ObservableWeights row{fields[0].text, {}, {}};
            std::size_t entries = 0;
            if (!count_of(fields[1], entries)) return false;
            for (std::size_t k = 0; k < entries; ++k) {
                if (!next_line("an entry of observable " + in_quotes(row.name)) ||
                    !split(2, "'SPECIES WEIGHT'", fields)) {
                    return false;
                }
                std::size_t species = 0;
                if (!species_index(fields[0], species)) return false;
                // Strictly ascending, so a repeated species is refused too: entries for 2 and 2
                // both become index 1, and 1 <= 1 fails. species_list() differs in allowing
                // repeats.
                if (!row.species.empty() && species <= row.species.back()) {
                    return fail(fields[0].column,
                                "observable " + in_quotes(row.name) +
                                    ": species must be in ascending order, each once");
                }
                double weight = 0;
                if (!number_of(fields[1], "observable " + in_quotes(row.name) + ": weight",
                               weight)) {
                    return false;
                }
                if (weight == 0) {
                    return fail(fields[1].column, "observable " + in_quotes(row.name) +
                                                      ": a weight of 0 is left out");
                }
                row.species.push_back(species);
                row.weights.push_back(weight);
            }
            out.observables.push_back(std::move(row));
        }
        return true;
    }

    bool read_functions() {
        if (!next_is("functions")) return true;
        std::size_t count = 0;
        if (!next_line("'functions COUNT'") || !block("functions", count)) return false;
        // Keeps where each expression stood, because by the time it is checked line_number has
        // moved on to the end of the block.
        std::vector<std::pair<std::size_t, Field>> expressions;  // line, field
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<Field> fields;
            if (!next_line("a function") || !split(2, "'NAME EXPRESSION'", fields)) return false;
            if (!new_name(fields[0], "function")) return false;
            out.functions.push_back({fields[0].text, fields[1].text});
            expressions.emplace_back(line_number, fields[1]);
        }
        // Checked once every function is known: they may use later ones.
        std::map<std::string, std::size_t> place;
        for (std::size_t i = 0; i < out.functions.size(); ++i) place[out.functions[i].name] = i;
        std::vector<std::vector<std::size_t>> uses(out.functions.size());
        // The checks below move line_number back to each function's own line so that faults point
        // there. It is restored afterwards, otherwise the blocks that follow would be numbered
        // wrongly.
        std::size_t const last_line = line_number;
        for (std::size_t i = 0; i < out.functions.size(); ++i) {
            line_number = expressions[i].first;
            std::set<std::string> used;
            if (!expression(expressions[i].second, "function " + in_quotes(out.functions[i].name),
                            used))
                return false;
            for (std::string const& name : used) {
                // Only names of functions become dependencies; parameters and observables cannot
                // be part of a cycle and are skipped.
                if (place.count(name) > 0) uses[i].push_back(place.at(name));
            }
        }
        std::vector<std::size_t> cycle;
        // An order shorter than the list of functions means some could not be placed, and the
        // cycle then supplies both the path and the line to report. The front() calls below depend
        // on it not being empty in that case.
        if (model_detail::dependency_order(uses, cycle).size() != uses.size()) {
            std::string path;
            for (std::size_t i : cycle) {
                path += (path.empty() ? "" : " -> ") + out.functions[i].name;
            }
            line_number = expressions[cycle.front()].first;
            return fail(expressions[cycle.front()].second.column,
                        "function " + in_quotes(out.functions[cycle.front()].name) +
                            " is defined in a cycle: " + path);
        }
        line_number = last_line;
        return true;
    }

    bool read_reactions() {
        // Unlike observables and functions, this block must be present; a network without
        // reactions says "reactions 0".
        std::size_t count = 0;
        if (!next_line("'reactions COUNT'") || !block("reactions", count)) return false;
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<Field> fields;
            if (!next_line("a reaction") ||
                !split(5, "'INDEX REACTANTS PRODUCTS RATE RULE'", fields))
                return false;
            if (!is_index(fields[0], i)) return false;
            NetworkDescription::Reaction reaction;
            if (!species_list(fields[1], reaction.reactants) ||
                !species_list(fields[2], reaction.products))
                return false;
            // Filled by expression() but not needed here: nothing can refer to a reaction's rate,
            // so it cannot close a cycle.
            std::set<std::string> used;
            if (!expression(fields[3], "reaction " + fields[0].text + ": rate", used)) return false;
            reaction.rate = fields[3].text;
            // Only the form of the name is checked, and several reactions may carry the same rule.
            if (!is_QRT2_name(fields[4].text)) {
                return fail(fields[4].column, in_quotes(fields[4].text) + " is not a rule name");
            }
            reaction.rule = fields[4].text;
            out.reactions.push_back(std::move(reaction));
        }
        return true;
    }

    bool read_end() {
        // The newline ending the last reaction was already passed by next_line(), so one final
        // newline is accepted while a further empty line is not. The line is raised by hand
        // because the extra line was never read.
        if (position < text.size()) {
            ++line_number;
            return fail(1, "expected the end of the network after its reactions");
        }
        std::string const counts = std::to_string(out.species.size()) + " species, " +
                                   std::to_string(out.reactions.size()) + " reactions";
        // Compared as text, so the wording must match exactly, with the plural kept for one: "1
        // species, 1 reactions".
        if (header != counts) {
            line_number = 1;
            return fail(21, "the header says " + in_quotes(header) + "; the network has " + counts);
        }
        return true;
    }

    // ---- pieces ----------------------------------------------------------

    bool new_name(Field const& field, std::string const& kind) {
        // Parameters, observables and functions share one table of names, so a new name is tested
        // against those of all three kinds.
        std::string const why_not = model_detail::why_not_a_new_name(field.text, names);
        if (!why_not.empty()) {
            return fail(field.column, kind + " name " + in_quotes(field.text) + " " + why_not);
        }
        names[field.text] = kind;
        return true;
    }

    // The 1-based index of the `i`-th entry of a block.
    bool is_index(Field const& field, std::size_t i) {
        // Compared as text, so "01" is refused where "1" is expected. Entries must be numbered
        // from 1 without gaps.
        if (field.text != std::to_string(i + 1)) {
            return fail(field.column, "expected index " + std::to_string(i + 1) + ", found " +
                                          in_quotes(field.text));
        }
        return true;
    }

    bool species_index(Field const& field, std::size_t& index) {
        bool digits = !field.text.empty() && field.text.size() <= 18;
        for (char c : field.text) digits = digits && c >= '0' && c <= '9';
        if (!digits) return fail(field.column, in_quotes(field.text) + " is not a species index");
        std::size_t const written = std::stoull(field.text);
        // Zero has to be refused before the subtraction below, which would wrap around. The upper
        // bound is the number of species read, so this works only after read_species(). With 3
        // species, "3" gives index 2 and "4" is a fault.
        if (written == 0 || written > out.species.size()) {
            return fail(field.column, "no species " + field.text + " (species are numbered 1 to " +
                                          std::to_string(out.species.size()) + ")");
        }
        index = written - 1;
        return true;
    }

    // "-" or 1-based species indices joined by ",", ascending.
    bool species_list(Field const& field, std::vector<std::size_t>& out_list) {
        if (field.text == "-") return true;
        std::size_t start = 0;
        // Using <= makes a trailing comma a fault: after "1," start equals the size, the part is
        // empty, and species_index() refuses it. Without such a comma, start ends one past the
        // size and the loop stops.
        while (start <= field.text.size()) {
            std::size_t const comma = std::min(field.text.find(',', start), field.text.size());
            Field const part{field.text.substr(start, comma - start), field.column + start};
            std::size_t index = 0;
            if (!species_index(part, index)) return false;
            // Equal neighbours pass, since a species may take part more than once: "1,1,3" gives
            // 0, 0, 2. "3,1" fails at the column of the "1".
            if (!out_list.empty() && index < out_list.back()) {
                return fail(part.column, "species indices must be in ascending order");
            }
            out_list.push_back(index);
            start = comma + 1;
        }
        return true;
    }

    // An expression that reads as one and names only what is defined.
    bool expression(Field const& field, std::string const& what, std::set<std::string>& used) {
        model_detail::ExpressionResult read = model_detail::read_expression(field.text);
        // The column is where the expression starts, not the place of the fault within it.
        if (!read.message.empty()) return fail(field.column, what + " " + read.message);
        // Checked against the names known so far, so callers must have read the blocks an
        // expression may refer to.
        std::string const unknown = model_detail::unknown_name(read.names, names);
        if (!unknown.empty()) return fail(field.column, what + " " + unknown);
        used = std::move(read.names);
        return true;
    }

    std::string_view text;
    std::string const& source_name;
    // Offset of the first character not yet read, which is the start of the next line or the size
    // of the text.
    std::size_t position = 0;
    // Number of the current line counted from 1, and 0 before the first one. It is also what
    // fail() reports, so some checks set it on purpose.
    std::size_t line_number = 0;
    std::string_view line;
    std::string header;
    // Each defined name with its kind: "parameter", "observable" or "function".
    NameKinds names;
    NetworkDescription out;
    std::string message;
};

}  // namespace

// Faults in the text come back as a message with line and column. An exception becomes a message
// with the source name alone, and out_of_memory tells a failed allocation from other errors.
NetworkDescriptionResult read_network_text(std::string_view text, std::string const& source_name) {
    try {
        return NetworkReader(text, source_name).read();
    } catch (std::exception const& error) {
        // Only allocation can throw here; report it, never throw.
        NetworkDescriptionResult result;
        result.message = source_name + ": cannot be read: " + error.what();
        result.out_of_memory = dynamic_cast<std::bad_alloc const*>(&error) != nullptr;
        return result;
    }
}

}  // namespace QRTcore
