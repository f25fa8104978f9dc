#include "memory_watch.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace QRTcore::qrtnet {

namespace {

// The watch's state is global: the new-handler and the exit hook, which
// find it, take no arguments.
bool watching = false;
// Set by whichever thread's allocation fails: generation may run on several.
std::atomic<bool> failed{false};
std::new_handler previous_handler = nullptr;
QRTcore::NetworkProgress reached;
// The message but for its numbers, composed before generation starts, so
// that printing it when memory is gone allocates nothing.
std::string opening;
std::string advice;

// Operator new calls this when an allocation fails; the failure goes on as
// before, remembered.
void note_failed_allocation() {
    failed = true;
    throw std::bad_alloc();
}

void write_all(char const* text, std::size_t length) {
    while (length > 0) {
        ssize_t const written = ::write(STDERR_FILENO, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void write_message() {
    char numbers[160];
    int const length = std::snprintf(numbers, sizeof numbers, " (round %zu, %zu species, %zu reactions so far)",
                                     reached.round, reached.species, reached.reactions);
    write_all(opening.data(), opening.size());
    if (length > 0) write_all(numbers, static_cast<std::size_t>(length));
    write_all(advice.data(), advice.size());
}

// nauty and Traces end the process through exit() when an allocation of
// theirs fails, after printing a line of their own; during generation that
// is this program running out of memory, and it says so.
void on_exit() {
    if (!watching) return;
    write_message();
    std::_Exit(exit_memory);
}

// Which of the limits that bound a network the model leaves unset, as
// "rounds, species or reactions"; empty when it sets them all.
std::string unset_limits(QRTcore::NetworkLimits const& limits) {
    std::vector<char const*> unset;
    for (QRTcore::NamedLimit const& limit : QRTcore::network_limits) {
        if (limit.count != nullptr && !(limits.*(limit.count))) unset.push_back(limit.name);
    }
    std::string names;
    for (std::size_t i = 0; i < unset.size(); ++i) {
        names += i == 0 ? "" : i + 1 == unset.size() ? " or " : ", ";
        names += unset[i];
    }
    return names;
}

}  // namespace

MemoryWatch::MemoryWatch(QRTcore::Model const& model, std::string const& name) {
    static bool const hooked = std::atexit(on_exit) == 0;
    (void)hooked;
    std::string const unset = unset_limits(model.get_limits());
    opening = "qrtnet: " + name + ": out of memory while generating the network";
    advice = unset.empty()
                 ? "; nothing written. Lower the model's [limits] to bound the network within this memory.\n"
                 : "; nothing written. The model sets no limit on " + unset +
                       ": [limits] with any of them bounds the network.\n";
    reached = {};
    failed = false;
    watching = true;
    previous_handler = std::set_new_handler(note_failed_allocation);
}

MemoryWatch::~MemoryWatch() {
    std::set_new_handler(previous_handler);
    watching = false;
}

void MemoryWatch::note(QRTcore::NetworkProgress const& progress) { reached = progress; }

bool MemoryWatch::ran_out() const { return failed.load(); }

int MemoryWatch::report() const {
    write_message();
    return exit_memory;
}

}  // namespace QRTcore::qrtnet
