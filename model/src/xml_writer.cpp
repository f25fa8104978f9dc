// The XML writer over libxml2 (see the header).

#include "xml_writer.h"

#include <libxml/xmlwriter.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

namespace QRTcore::model_detail {

namespace {

// libxml2's output callback: hands the piece to the sink; -1 tells libxml2
// the write failed, which then fails every later call of the writer.
int pass_on(void* context, char const* buffer, int length) {
    try {
        auto const& sink = *static_cast<XmlWriter::Sink const*>(context);
        return sink(buffer, static_cast<std::size_t>(length)) ? length : -1;
    } catch (std::bad_alloc const&) {
        return -1;
    }
}

xmlChar const* x(char const* text) { return reinterpret_cast<xmlChar const*>(text); }

}  // namespace

XmlWriter::XmlWriter(Sink sink) : sink(std::move(sink)) {
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(pass_on, nullptr, &this->sink, nullptr);
    if (buffer == nullptr) {
        failed = true;
        return;
    }
    writer = xmlNewTextWriter(buffer);  // owns `buffer` from here on, even when it fails
    if (writer == nullptr) {
        failed = true;
        return;
    }
    check(xmlTextWriterSetIndent(writer, 1));
    check(xmlTextWriterSetIndentString(writer, x("  ")));
    check(xmlTextWriterStartDocument(writer, nullptr, "UTF-8", nullptr));
}

XmlWriter::~XmlWriter() {
    if (writer != nullptr) xmlFreeTextWriter(writer);
}

void XmlWriter::check(int written) {
    if (written < 0) failed = true;
}

void XmlWriter::start(char const* name) {
    if (!failed) check(xmlTextWriterStartElement(writer, x(name)));
}

void XmlWriter::attribute(char const* name, char const* value) {
    if (!failed) check(xmlTextWriterWriteAttribute(writer, x(name), x(value)));
}

void XmlWriter::attribute(char const* name, std::string const& value) { attribute(name, value.c_str()); }

void XmlWriter::attribute(char const* name, double value) { attribute(name, number_text(value)); }

void XmlWriter::attribute(char const* name, bool value) { attribute(name, value ? "true" : "false"); }

void XmlWriter::empty(char const* name) {
    start(name);
    end();
}

void XmlWriter::spaced_text(char const* name, std::string const& text) {
    start(name);
    if (!failed) check(xmlTextWriterWriteString(writer, x((" " + text + " ").c_str())));
    end();
}

void XmlWriter::raw(std::string const& markup) {
    // Raw text leaves the writer in its text state, so the element's end tag
    // follows on the same line, as after spaced_text.
    if (!failed) check(xmlTextWriterWriteRaw(writer, x(markup.c_str())));
}

void XmlWriter::end() {
    if (!failed) check(xmlTextWriterEndElement(writer));
}

bool XmlWriter::finish() {
    if (!failed) check(xmlTextWriterEndDocument(writer));
    if (!failed) check(xmlTextWriterFlush(writer));
    return !failed;
}

std::string XmlWriter::number_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

}  // namespace QRTcore::model_detail
