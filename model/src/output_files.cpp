// Writing a set of outputs all or nothing (network_export.h): what each path
// names is settled first (output_targets.h), then everything that can fail
// is done where it changes no file the caller can see, and the renames that
// make the files visible come last.

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string_view>

#include "output_targets.h"
#include "qrtcore/network_export.h"

namespace QRTcore {

namespace {

namespace fs = std::filesystem;
using model_detail::cannot_write;
using model_detail::OutputTarget;
using model_detail::in_quotes;
using model_detail::TargetKind;

// ---- temporaries a signal handler may remove -------------------------------

// The handler may read a slot at any moment, so a slot holds its path in
// place (no pointer into storage that could be released under it) and a
// state that says when the path is whole.
constexpr std::size_t slot_count = 64;
constexpr std::size_t slot_path_size = 4096;
enum SlotState : int { slot_free, slot_filling, slot_ready };

struct Slot {
    std::atomic<int> state;
    char path[slot_path_size];
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler must not take a lock");

Slot slots[slot_count];  // static storage: zero, every slot free

int track(std::string const& path) {
    if (path.size() >= slot_path_size) return -1;
    for (std::size_t i = 0; i < slot_count; ++i) {
        int expected = slot_free;
        if (slots[i].state.compare_exchange_strong(expected, slot_filling)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(slot_ready);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void untrack(int slot) {
    if (slot >= 0) slots[slot].state.store(slot_free);
}

// Holds back the signals whose handlers remove temporaries, for the few
// steps during which a temporary exists but is not yet tracked, or is being
// renamed.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &previous);
    }
    SignalsHeld(SignalsHeld const&) = delete;
    SignalsHeld& operator=(SignalsHeld const&) = delete;
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

private:
    sigset_t previous;
};

// ---- writing ---------------------------------------------------------------

// Writes all of `contents` at the descriptor's position; 0 or the error.
int write_all(int descriptor, std::string_view contents) {
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t const written = ::write(descriptor, contents.data() + done, contents.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : EIO;
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

// A stream buffer over a descriptor: what a writer makes goes out a buffer
// at a time, so an output is never held whole. Keeps the first error; once
// one happens the stream fails and nothing more is written.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int descriptor) : descriptor(descriptor) {
        setp(buffer.data(), buffer.data() + buffer.size());
    }
    int error() const { return first_error; }

protected:
    int_type overflow(int_type c) override {
        if (drain() != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() == 0 ? 0 : -1; }

private:
    int drain() {
        if (first_error == 0 && pptr() > pbase()) {
            first_error = write_all(descriptor, std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())));
        }
        setp(buffer.data(), buffer.data() + buffer.size());
        return first_error;
    }

    int descriptor;
    int first_error = 0;
    std::array<char, 1 << 16> buffer{};
};

// What an output holds: text given whole, or a writer that makes it as it
// is written.
struct Source {
    std::string_view text;
    OutputWriter const* write = nullptr;
};

// Writes `source` at the descriptor's position: 0 or the descriptor's
// error; a fault of the writer itself goes to `fault`.
int emit(int descriptor, Source const& source, ExportResult& fault) {
    if (source.write == nullptr) return write_all(descriptor, source.text);
    DescriptorBuffer buffer(descriptor);
    std::ostream out(&buffer);
    fault = (*source.write)(out);
    out.flush();
    return buffer.error();
}

// Twelve hex digits from the system's random source: unguessable, so that
// nobody can plant a link under the name first (the exclusive creation
// refuses one anyway, and another name is tried).
std::string random_suffix() {
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        auto const now = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(now >> (8 * i));
    }
    char text[13];
    for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return text;
}

// A temporary file beside the file it will replace; removed unless renamed.
class Temporary {
public:
    Temporary() = default;
    Temporary(Temporary const&) = delete;
    Temporary& operator=(Temporary const&) = delete;
    ~Temporary() {
        if (descriptor >= 0) ::close(descriptor);
        if (!path.empty() && !renamed) ::unlink(path.c_str());
        untrack(slot);
    }

    // Creates the file, readable and writable as any new file is (the umask
    // and the folder's default permissions apply); empty or why not.
    std::string create(OutputTarget const& target) {
        fs::path folder = target.file.parent_path();
        if (folder.empty()) folder = ".";
        // Room for the suffix within the usual 255-byte limit of a name.
        std::string const name = target.file.filename().string().substr(0, 200) + ".tmp-";
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
            std::string const candidate = (folder / (name + random_suffix())).string();
            SignalsHeld held;
            descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (descriptor >= 0) {
                path = candidate;
                slot = track(path);
                return {};
            }
            error = errno;
        }
        return cannot_write(target.given,
                            "cannot create a file in folder " + in_quotes(folder.string()) + ": " + std::strerror(error));
    }

    // Gives the temporary the owner, group and mode of the file it replaces;
    // false when the owner or group cannot be kept.
    bool take_over(struct stat const& replaced) const {
        struct stat own {};
        if (::fstat(descriptor, &own) != 0) return false;
        bool const same_owner = own.st_uid == replaced.st_uid && own.st_gid == replaced.st_gid;
        if (!same_owner && ::fchown(descriptor, replaced.st_uid, replaced.st_gid) != 0) return false;
        // After the owner: changing it clears the set-user-ID and set-group-ID bits.
        return ::fchmod(descriptor, replaced.st_mode & 07777) == 0;
    }

    // Writes `source` to the disk and closes the file; 0 or the error (a
    // writer's own fault in `fault`).
    int fill(Source const& source, ExportResult& fault) {
        int error = emit(descriptor, source, fault);
        if (error == 0 && ::fsync(descriptor) != 0) error = errno;
        if (::close(descriptor) != 0 && error == 0) error = errno;
        descriptor = -1;
        return error;
    }

    // Renames the temporary over `file`; 0 or the error.
    int rename_to(fs::path const& file) {
        if (::rename(path.c_str(), file.c_str()) != 0) return errno;
        renamed = true;
        untrack(slot);
        slot = -1;
        return 0;
    }

private:
    std::string path;
    int descriptor = -1;
    int slot = -1;
    bool renamed = false;
};

// A file rewritten in place: opened, with room reserved, before anything
// is written; closed when done.
class InPlace {
public:
    InPlace() = default;
    InPlace(InPlace const&) = delete;
    InPlace& operator=(InPlace const&) = delete;
    ~InPlace() {
        if (descriptor >= 0) ::close(descriptor);
    }

    // 0 or the error. Reserving the room first means that running out of
    // space fails here, while the file still holds its old contents.
    int open(fs::path const& file, std::size_t size) {
        descriptor = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0) return errno;
        if (size == 0) return 0;
        if (::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return 0;
        // A file system that cannot reserve room is written without.
        return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
    }

    // 0 or the error.
    int rewrite(std::string_view contents) {
        int error = write_all(descriptor, contents);
        if (error == 0 && ::ftruncate(descriptor, static_cast<off_t>(contents.size())) != 0) error = errno;
        if (error == 0 && ::fsync(descriptor) != 0) error = errno;
        if (::close(descriptor) != 0 && error == 0) error = errno;
        descriptor = -1;
        return error;
    }

private:
    int descriptor = -1;
};

// 0 or the error.
int write_stream(OutputTarget const& target, Source const& source, ExportResult& fault) {
    if (target.kind == TargetKind::descriptor) return emit(target.descriptor, source, fault);
    // A regular file reached through /proc is started afresh, like any file written whole.
    int const truncate = S_ISREG(target.status.st_mode) ? O_TRUNC : 0;
    int const descriptor = ::open(target.file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | truncate);
    if (descriptor < 0) return errno;
    int error = emit(descriptor, source, fault);
    if (::close(descriptor) != 0 && error == 0) error = errno;
    return error;
}

std::string plan(std::vector<fs::path> const& paths, std::vector<fs::path> const& inputs,
                 std::vector<OutputTarget>& targets) {
    targets.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string fault = model_detail::plan_target(paths[i], targets[i]);
        if (!fault.empty()) return fault;
    }
    return model_detail::check_targets(targets, inputs);
}

bool is_file(OutputTarget const& target) {
    return target.kind == TargetKind::new_file || target.kind == TargetKind::existing_file;
}

// Another name for a file would leave its other names showing the old contents.
bool has_other_links(OutputTarget const& target) {
    return target.kind == TargetKind::existing_file && target.status.st_nlink > 1;
}

// The temporaries and in-place files of a set of outputs, prepared so that
// every failure still leaves every regular file as it was.
struct Prepared {
    std::vector<std::unique_ptr<Temporary>> temporaries;  // null where none
    std::vector<std::unique_ptr<InPlace>> in_place;       // null where none
};

ExportResult cannot_write_to(OutputTarget const& target, int error) {
    ExportResult fault;
    fault.message = cannot_write(target.given, std::strerror(error));
    fault.kind = FaultKind::file_write;
    return fault;
}

ExportResult fault_of(std::string message) {
    ExportResult fault;
    fault.message = std::move(message);
    if (!fault.ok()) fault.kind = FaultKind::file_write;
    return fault;
}

// The descriptor's error first: a writer whose stream fails says less.
ExportResult outcome(OutputTarget const& target, int error, ExportResult fault) {
    return error != 0 ? cannot_write_to(target, error) : fault;
}

ExportResult prepare_file(OutputTarget const& target, Source const& source, std::unique_ptr<Temporary>& temporary,
                          std::unique_ptr<InPlace>& in_place) {
    if (!has_other_links(target)) {
        temporary = std::make_unique<Temporary>();
        std::string fault = temporary->create(target);
        if (!fault.empty()) return fault_of(std::move(fault));
        if (target.kind == TargetKind::new_file || temporary->take_over(target.status)) {
            ExportResult made;
            int const error = temporary->fill(source, made);
            return outcome(target, error, std::move(made));
        }
        temporary.reset();
    }
    in_place = std::make_unique<InPlace>();
    int const error = in_place->open(target.file, source.text.size());
    return error == 0 ? ExportResult() : cannot_write_to(target, error);
}

// A file rewritten in place reserves its room before anything is written,
// so its writer's text is made first, in memory (such a file, with more
// than one link, is rare).
ExportResult render_in_place(std::vector<OutputTarget> const& targets, std::vector<Source>& sources,
                             std::vector<std::string>& rendered) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!is_file(targets[i]) || !has_other_links(targets[i]) || sources[i].write == nullptr) continue;
        std::ostringstream out;
        ExportResult made = (*sources[i].write)(out);
        if (!made.ok()) return made;
        rendered[i] = std::move(out).str();
        sources[i] = Source{rendered[i], nullptr};
    }
    return {};
}

ExportResult write_planned(std::vector<OutputTarget> const& targets, std::vector<Source> sources) {
    std::size_t const count = targets.size();
    std::vector<std::string> rendered(count);
    ExportResult made = render_in_place(targets, sources, rendered);
    if (!made.ok()) return made;
    Prepared prepared{std::vector<std::unique_ptr<Temporary>>(count), std::vector<std::unique_ptr<InPlace>>(count)};
    for (std::size_t i = 0; i < count; ++i) {
        if (!is_file(targets[i])) continue;
        made = prepare_file(targets[i], sources[i], prepared.temporaries[i], prepared.in_place[i]);
        if (!made.ok()) return made;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (is_file(targets[i])) continue;
        int const error = write_stream(targets[i], sources[i], made);
        if (error != 0 || !made.ok()) return outcome(targets[i], error, std::move(made));
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!prepared.in_place[i]) continue;
        int const error = prepared.in_place[i]->rewrite(sources[i].text);
        if (error != 0) return cannot_write_to(targets[i], error);
    }
    SignalsHeld held;
    for (std::size_t i = 0; i < count; ++i) {
        if (!prepared.temporaries[i]) continue;
        int const error = prepared.temporaries[i]->rename_to(targets[i].file);
        if (error != 0) return cannot_write_to(targets[i], error);
    }
    return {};
}

ExportResult write_sources(std::vector<fs::path> const& paths, std::vector<Source> sources,
                           std::vector<fs::path> const& inputs) {
    try {
        std::vector<OutputTarget> targets;
        ExportResult planned = fault_of(plan(paths, inputs, targets));
        return planned.ok() ? write_planned(targets, std::move(sources)) : planned;
    } catch (std::bad_alloc const&) {
        ExportResult failed;
        failed.message = "cannot write the files: out of memory";
        failed.kind = FaultKind::memory;
        return failed;
    } catch (std::exception const& error) {
        return fault_of(std::string("cannot write the files: ") + error.what());
    }
}

}  // namespace

ExportResult write_files(std::vector<std::pair<fs::path, std::string>> const& files,
                         std::vector<fs::path> const& inputs) {
    std::vector<fs::path> paths;
    std::vector<Source> sources;
    for (auto const& file : files) {
        paths.push_back(file.first);
        sources.push_back(Source{file.second, nullptr});
    }
    return write_sources(paths, std::move(sources), inputs);
}

ExportResult write_outputs(std::vector<OutputFile> const& files, std::vector<fs::path> const& inputs) {
    std::vector<fs::path> paths;
    std::vector<Source> sources;
    for (OutputFile const& file : files) {
        paths.push_back(file.path);
        sources.push_back(Source{file.contents, file.write ? &file.write : nullptr});
    }
    return write_sources(paths, std::move(sources), inputs);
}

ExportResult check_output_files(std::vector<fs::path> const& paths, std::vector<fs::path> const& inputs) {
    ExportResult result;
    try {
        std::vector<OutputTarget> targets;
        result.message = plan(paths, inputs, targets);
        for (std::size_t i = 0; result.ok() && i < targets.size(); ++i) {
            if (!is_file(targets[i])) continue;
            if (has_other_links(targets[i])) {
                InPlace probe;
                int const error = probe.open(targets[i].file, 0);
                if (error != 0) result.message = cannot_write(targets[i].given, std::strerror(error));
            } else {
                result.message = Temporary().create(targets[i]);
            }
        }
    } catch (std::exception const& error) {
        result.message = std::string("cannot check the files: ") + error.what();
    }
    if (!result.ok()) result.kind = FaultKind::file_write;
    return result;
}

void remove_pending_temporaries() noexcept {
    for (Slot& slot : slots) {
        if (slot.state.load() == slot_ready) ::unlink(slot.path);
    }
}

}  // namespace QRTcore
