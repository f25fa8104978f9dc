#pragma once

// A streaming XML writer over libxml2's text writer, handing its text to a
// sink in pieces of a few kilobytes.
// Elements are indented by two spaces a level; an element holding text keeps
// it on its own line ("<ci> k </ci>"). Memory beyond the text written is one
// output buffer of libxml2's, whatever the document's size.
//
// A failed libxml2 call (allocation) leaves the writer failed: every later
// call does nothing, and `finish` says so.

#include <cstddef>
#include <functional>
#include <string>

struct _xmlTextWriter;

namespace QRTcore::model_detail {

class XmlWriter {
public:
    /// Takes each piece of text written; false when it could not, which
    /// fails the writer.
    using Sink = std::function<bool(char const* text, std::size_t length)>;

    /// Writes to `sink`; the declaration comes first.
    explicit XmlWriter(Sink sink);
    ~XmlWriter();
    XmlWriter(XmlWriter const&) = delete;
    XmlWriter& operator=(XmlWriter const&) = delete;

    void start(char const* name);
    void attribute(char const* name, std::string const& value);
    void attribute(char const* name, char const* value);
    /// A number as `number_text` writes it.
    void attribute(char const* name, double value);
    void attribute(char const* name, bool value);
    /// An empty element.
    void empty(char const* name);
    /// An element of text alone, written with a space either side.
    void spaced_text(char const* name, std::string const& text);
    /// Text written as it is: the caller passes markup it built itself.
    void raw(std::string const& markup);
    void end();

    /// Closes every open element and flushes; false when any call failed.
    bool finish();

    /// `value` with up to 15 significant digits, the shortest form that
    /// printf's %g gives; INF, -INF and NaN as XML Schema spells them.
    static std::string number_text(double value);

private:
    void check(int written);

    Sink sink;  // libxml2 calls it through the writer's address: a writer does not move
    _xmlTextWriter* writer = nullptr;
    bool failed = false;
};

}  // namespace QRTcore::model_detail
