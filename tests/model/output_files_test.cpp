// Writing outputs: what each kind of path gets (new and existing files,
// links, devices, FIFOs, descriptors), which sets of paths are refused before
// anything changes, and what a failure leaves behind.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qrtcore/network_export.h"

namespace {

namespace fs = std::filesystem;
using QRTcore::ExportResult;
using QRTcore::FaultKind;
using QRTcore::OutputWriter;
using QRTcore::write_files;
using QRTcore::write_outputs;

// A file that cannot be opened reads as an empty string, so a missing output shows up as a
// mismatch with the expected text rather than as an error of its own.
std::string contents_of(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, destroyed at the end of the statement, so the text is flushed and the
// file closed before the next line of a test runs.
void put(fs::path const& path, std::string const& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

// What a writer sends through the FIFO at `path`, read until it closes; gives
// up after ten seconds without data, so that a writer that never comes fails
// the test instead of hanging it.
std::string read_fifo(fs::path const& path) {
    // Without O_NONBLOCK this open would itself wait for a writer, out of reach of the time limit,
    // which only the poll below applies.
    int const descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (descriptor < 0) return "cannot open";
    std::string got;
    pollfd waiting{descriptor, POLLIN, 0};
    // Linux reports no hang-up on a FIFO no writer has opened yet: poll waits.
    while (::poll(&waiting, 1, 10000) > 0) {
        char buffer[256];
        ssize_t const read = ::read(descriptor, buffer, sizeof buffer);
        // Zero bytes mean end of file: the writer has closed its end and all its data has been
        // taken. A negative result falls through both tests and goes back to poll.
        if (read == 0) break;
        if (read > 0) got.append(buffer, static_cast<std::size_t>(read));
    }
    ::close(descriptor);
    return got;
}

// Uses lstat, so a symbolic link reports its own type and not its target's. If the call fails, the
// test is marked failed and the zeroed mode is returned, which matches no file type.
mode_t mode_of(fs::path const& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

// A fresh folder per test, removed afterwards; paths in messages are
// relative to it, as the test runs inside it.
class OutputFiles : public ::testing::Test {
protected:
    void SetUp() override {
        auto const* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name keep processes that run side by side out of each
        // other's folders. An id can come round again, so a folder left under the same name is
        // cleared first.
        folder = fs::temp_directory_path() /
                 ("qrtcore_output_files_" + std::to_string(::getpid()) + "_" + test->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        previous = fs::current_path();
        fs::current_path(folder);
        // A fixed umask makes the modes of new files predictable: 0666 without the bits of 022 is
        // 0644, whatever the caller's umask was.
        previous_umask = ::umask(022);
    }
    void TearDown() override {
        ::umask(previous_umask);
        // The current folder is left before it is deleted, and the next test starts from where
        // this one did.
        fs::current_path(previous);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
        // Folders that a test made read-only would stop an ordinary user from deleting what is in
        // them. The iterator enters a folder only when it advances, so the body has already given
        // back the owner's rights by then.
        for (auto const& entry : fs::recursive_directory_iterator(folder)) {
            // is_directory follows links, so without the second condition a link to a folder would
            // have the permissions of its target changed, possibly outside the test's folder.
            if (entry.is_directory() && !entry.is_symlink()) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
            }
        }
        fs::remove_all(folder);
    }

    // The names in the test's folder, sorted: what a write left behind.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        // Lists one level only, hidden names included, so a temporary left beside an output makes
        // the comparison fail. A link appears under its own name.
        for (auto const& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path folder;
    // The current folder and the umask belong to the whole process, not to one test, so both are
    // saved in SetUp and put back in TearDown.
    fs::path previous;
    mode_t previous_umask = 022;
};

TEST_F(OutputFiles, NewAndExistingFilesAreReplacedWholeAndKeepTheirMode) {
    put("old.net", "old\n");
    // 0640 differs from the 0644 a new file gets here, so a replacement that lost the old mode
    // would be noticed.
    ASSERT_EQ(::chmod("old.net", 0640), 0);
    ExportResult written = write_files({{"new.net", "first\n"}, {"old.net", "second\n"}});
    ASSERT_TRUE(written.ok()) << written.message;
    EXPECT_EQ(contents_of("new.net"), "first\n");
    EXPECT_EQ(contents_of("old.net"), "second\n");
    // A new file gets what any new file gets under the umask; a replaced one keeps its own.
    EXPECT_EQ(mode_of("new.net") & 07777, 0644u);
    EXPECT_EQ(mode_of("old.net") & 07777, 0640u);
    EXPECT_EQ(names(), (std::vector<std::string>{"new.net", "old.net"}));
}

TEST_F(OutputFiles, SymbolicLinksAreFollowedAndKept) {
    fs::create_directory("store");
    put("store/target.net", "old\n");
    // A relative link target is resolved from the folder that holds the link, so store/target.net
    // is found from here. Writing to link_of_link.net has to pass link.net and then reach that
    // file.
    fs::create_symlink("store/target.net", "link.net");
    fs::create_symlink("link.net", "link_of_link.net");
    // The target does not exist yet: the write must create store/later.net through the link, not
    // put a regular file in the link's place.
    fs::create_symlink("store/later.net", "dangling.net");
    ExportResult written = write_files({{"link_of_link.net", "through two links\n"}, {"dangling.net", "created\n"}});
    ASSERT_TRUE(written.ok()) << written.message;
    EXPECT_TRUE(fs::is_symlink("link.net"));
    EXPECT_TRUE(fs::is_symlink("link_of_link.net"));
    EXPECT_TRUE(fs::is_symlink("dangling.net"));
    EXPECT_EQ(contents_of("store/target.net"), "through two links\n");
    EXPECT_EQ(contents_of("store/later.net"), "created\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"dangling.net", "link.net", "link_of_link.net", "store"}));
}

TEST_F(OutputFiles, AFileWithHardLinksIsRewrittenInPlace) {
    // The old text is the longer one, so a rewrite in place that did not cut the file would leave
    // its tail after the new line.
    put("a.net", "an old text, longer than the new one\n");
    ASSERT_EQ(::link("a.net", "b.net"), 0);
    ExportResult written = write_files({{"a.net", "new\n"}});
    ASSERT_TRUE(written.ok()) << written.message;
    EXPECT_EQ(contents_of("a.net"), "new\n");
    EXPECT_EQ(contents_of("b.net"), "new\n");
    // Two links left mean both names still share one file. Renaming a new file over a.net would
    // leave b.net with the old text and a count of 1.
    EXPECT_EQ(fs::hard_link_count("a.net"), 2u);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.net", "b.net"}));
}

// A device of the test's own where the test can make one (as root), so that
// a faulty write can never replace the system's; else a link to it.
void make_device(char const* name, unsigned minor, char const* system_path) {
    if (::geteuid() == 0) {
        // On Linux, character devices with major number 1 are the memory devices: minor 3 is the
        // null device and minor 7 the full one. Creating such a node needs privileges, hence the
        // link for other users.
        ASSERT_EQ(::mknod(name, S_IFCHR | 0666, makedev(1, minor)), 0);
    } else {
        fs::create_symlink(system_path, name);
    }
}

TEST_F(OutputFiles, DevicesFifosAndDescriptorsAreWrittenDirectly) {
    make_device("null", 3, "/dev/null");
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string from_fifo;
    // The FIFO needs a reader while it is being written, since a blocking open for writing waits
    // for one, so the reading runs on its own thread. The string may be looked at only after the
    // join.
    std::thread reader([&] { from_fifo = read_fifo("fifo"); });
    ExportResult written = write_files({{"null", "into the device\n"},
                                        {"fifo", "into the FIFO\n"},
                                        {"/dev/fd/" + std::to_string(ends[1]), "into the pipe\n"}});
    reader.join();
    ::close(ends[1]);
    char buffer[64] = {};
    // The short text waits in the pipe's buffer, so it can be read after the write on the same
    // thread. The write end is closed by now, so an empty pipe gives 0 here instead of blocking.
    ssize_t const got = ::read(ends[0], buffer, sizeof buffer - 1);
    ::close(ends[0]);
    ASSERT_TRUE(written.ok()) << written.message;
    EXPECT_EQ(from_fifo, "into the FIFO\n");
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "into the pipe\n");
    // Without root the name "null" is a link, which mode_of would report as a link, so the
    // system's device is examined instead.
    EXPECT_TRUE(S_ISCHR(mode_of(::geteuid() == 0 ? "null" : "/dev/null")));
    EXPECT_TRUE(S_ISFIFO(mode_of("fifo")));
    EXPECT_EQ(names(), (std::vector<std::string>{"fifo", "null"}));
}

// Each set is refused before anything is written: the files keep their
// contents and nothing is added beside them.
TEST_F(OutputFiles, EveryPathIsCheckedBeforeAnyIsWritten) {
    put("keep.xml", "kept\n");
    put("model.toml", "[parameters]\n");
    fs::create_directory("folder");
    fs::create_symlink("keep.xml", "link.xml");
    ASSERT_EQ(::link("keep.xml", "hard.xml"), 0);
    struct Case {
        char const* what;
        std::vector<std::pair<fs::path, std::string>> files;
        std::string message;
    };
    // In most sets a good path comes first, so writing before all paths are checked would change
    // keep.xml or create new.net. Where two names mean one file, the later one is refused and the
    // earlier one quoted. The last name is 12 bytes long, 7 for "missing", 1 for the newline and 4
    // for "/out", and its newline appears in the message as \x0a.
    std::vector<Case> const cases = {
        {"a folder after a file", {{"keep.xml", "x"}, {"folder", "y"}}, "folder: cannot write: it is a folder"},
        {"a folder before a file", {{"folder", "y"}, {"keep.xml", "x"}}, "folder: cannot write: it is a folder"},
        {"no such folder", {{"keep.xml", "x"}, {"missing/out.net", "y"}},
         "missing/out.net: cannot write: there is no folder 'missing'"},
        {"a file as a folder", {{"keep.xml", "x"}, {"model.toml/out.net", "y"}},
         "model.toml/out.net: cannot write: Not a directory"},
        {"one file by two names", {{"keep.xml", "x"}, {"./keep.xml", "y"}},
         "./keep.xml: cannot write: it is the same file as 'keep.xml'"},
        {"one new file by two names", {{"new.net", "x"}, {"folder/../new.net", "y"}},
         "folder/../new.net: cannot write: it is the same file as 'new.net'"},
        {"a file and a link to it", {{"link.xml", "x"}, {"keep.xml", "y"}},
         "keep.xml: cannot write: it is the same file as 'link.xml'"},
        {"a file and a hard link of it", {{"hard.xml", "x"}, {"keep.xml", "y"}},
         "keep.xml: cannot write: it is the same file as 'hard.xml'"},
        {"a descriptor that is not open", {{"keep.xml", "x"}, {"/dev/fd/999", "y"}},
         "/dev/fd/999: cannot write: descriptor 999 is not open"},
        {"a control byte in a name", {{"keep.xml", "x"}, {std::string("missing\n/out", 12), "y"}},
         "missing\\x0a/out: cannot write: there is no folder 'missing\\x0a'"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ExportResult written = write_files(c.files);
        EXPECT_EQ(written.message, c.message);
        EXPECT_EQ(contents_of("keep.xml"), "kept\n");
        EXPECT_EQ(names(), (std::vector<std::string>{"folder", "hard.xml", "keep.xml", "link.xml", "model.toml"}));
    }
}

TEST_F(OutputFiles, AnInputIsNeverAnOutput) {
    put("model.toml", "[parameters]\n");
    fs::create_symlink("model.toml", "link.toml");
    for (char const* output : {"model.toml", "./model.toml", "link.toml"}) {
        SCOPED_TRACE(output);
        // out.net comes first and is a valid output, so its absence afterwards shows that the
        // clash with the input was found before any writing.
        ExportResult written = write_files({{"out.net", "x"}, {output, "y"}}, {"model.toml"});
        EXPECT_EQ(written.message, std::string(output) + ": cannot write: it is the input 'model.toml'");
        // The input is now given as an absolute path and the output as a relative one, so
        // comparing the path texts would not find the clash. The message quotes the input as it
        // was passed.
        EXPECT_EQ(QRTcore::check_output_files({output}, {fs::absolute("model.toml")}).message,
                  std::string(output) + ": cannot write: it is the input '" + fs::absolute("model.toml").string() + "'");
        EXPECT_EQ(contents_of("model.toml"), "[parameters]\n");
        EXPECT_FALSE(fs::exists("out.net"));
    }
}

TEST_F(OutputFiles, AFailedWriteLeavesEveryFileAsItWas) {
    put("keep.net", "kept\n");
    make_device("full", 7, "/dev/full");
    // Writes to the full device fail with "no space left". keep.net is listed first, so it stays
    // unchanged only if no file is replaced until the device has been written.
    ExportResult written = write_files({{"keep.net", "changed\n"}, {"full", "no room\n"}});
    EXPECT_EQ(written.message, "full: cannot write: No space left on device");
    EXPECT_EQ(contents_of("keep.net"), "kept\n");
    EXPECT_TRUE(S_ISCHR(mode_of(::geteuid() == 0 ? "full" : "/dev/full")));
    EXPECT_EQ(names(), (std::vector<std::string>{"full", "keep.net"}));
}

// Outputs made as they are written: larger than the stream's buffer, into a
// new file, a file rewritten in place and a device; a writer's own fault
// keeps its kind and changes no file; a device that fails is named.
TEST_F(OutputFiles, OutputsWrittenAsTheyAreMade) {
    std::string const large(200000, 'x');
    // Putting one character at a time makes the stream empty its buffer many times over. The empty
    // result returned stands for success.
    OutputWriter const writes_large = [&](std::ostream& out) {
        for (char c : large) out.put(c);
        return ExportResult{};
    };
    put("linked.net", "old\n");
    ASSERT_EQ(::link("linked.net", "other.net"), 0);
    // Each entry holds a path, its text and a writer: the first two leave the text empty and give
    // a writer, the third does the reverse. linked.net has a second name, so its new contents must
    // also appear under other.net.
    ExportResult written = write_outputs({{"new.sbml", {}, writes_large}, {"linked.net", {}, writes_large},
                                          {"given.net", "given\n", {}}});
    ASSERT_TRUE(written.ok()) << written.message;
    EXPECT_EQ(contents_of("new.sbml"), large);
    EXPECT_EQ(contents_of("other.net"), large);
    EXPECT_EQ(contents_of("given.net"), "given\n");

    OutputWriter const fails = [](std::ostream& out) {
        // Some output is already in the stream when the fault is returned, so a half-written
        // document has to be discarded.
        out << "half a document";
        ExportResult fault;
        fault.message = "memory ran out";
        fault.kind = FaultKind::memory;
        return fault;
    };
    // The three paths are an existing file with one name, a file with two hard links and a file
    // that does not exist. The fault message must come back as the writer gave it, with no path
    // put in front.
    for (char const* path : {"new.sbml", "other.net", "fresh.sbml"}) {
        written = write_outputs({{"given.net", "changed\n", {}}, {path, {}, fails}});
        EXPECT_EQ(written.message, "memory ran out") << path;
        EXPECT_EQ(written.kind, FaultKind::memory) << path;
        EXPECT_EQ(contents_of("given.net"), "given\n") << path;
    }
    EXPECT_EQ(contents_of("new.sbml"), large);
    // fresh.sbml is not in the list: a writer that fails leaves neither a new file nor a
    // temporary.
    EXPECT_EQ(names(), (std::vector<std::string>{"given.net", "linked.net", "new.sbml", "other.net"}));

    make_device("full", 7, "/dev/full");
    written = write_outputs({{"given.net", "changed\n", {}}, {"full", {}, writes_large}});
    EXPECT_EQ(written.message, "full: cannot write: No space left on device");
    // Here the writer reports success and the device fails, so the fault is of the file_write kind
    // and names the path, unlike the writer's own fault above.
    EXPECT_EQ(written.kind, FaultKind::file_write);
    EXPECT_EQ(contents_of("given.net"), "given\n");
}

// The temporary is created exclusively under a name nobody can foresee: a
// link planted where a predictable name would be leads nowhere.
TEST_F(OutputFiles, TemporariesFollowNoPlantedLink) {
    put("victim", "untouched\n");
    std::vector<std::string> planted = {"out.net.tmp"};
    for (int index = 0; index < 4; ++index) {
        // With process id 4242 the planted names run from out.net.tmp4242-0 to out.net.tmp4242-3,
        // besides the plain out.net.tmp. A temporary opened through one of them would overwrite
        // victim.
        planted.push_back("out.net.tmp" + std::to_string(::getpid()) + "-" + std::to_string(index));
    }
    for (std::string const& name : planted) fs::create_symlink("victim", name);
    ExportResult written = write_files({{"out.net", "network\n"}});
    ASSERT_TRUE(written.ok()) << written.message;
    EXPECT_EQ(contents_of("victim"), "untouched\n");
    EXPECT_EQ(contents_of("out.net"), "network\n");
    // The five planted links, victim and out.net make seven names, so the links are still there
    // and no temporary remains.
    EXPECT_EQ(names().size(), planted.size() + 2);
}

// Runs `check` in a child process without privileges (the "nobody" user
// when the test runs as root, as permissions do not bind root) and returns
// the message it reports.
std::string unprivileged(std::function<std::string()> const& check) {
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // The group is changed first, because after setuid the process no longer has the right to
        // change it. Only the child gives up its privileges; if it cannot, it exits with 2 and the
        // parent's check of the status fails.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        std::string const message = check();
        // The message is sent through the pipe because the child's memory is its own. The child
        // then leaves by _exit, so it never returns into the test framework.
        ssize_t const written = ::write(ends[1], message.data(), message.size());
        ::_exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    std::string message;
    char buffer[256];
    // The loop ends when no process holds the write end any more, which is why the parent closes
    // its own copy before reading.
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(got));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return message;
}

TEST_F(OutputFiles, AFolderThatCannotBeWrittenIsNamedWithTheReason) {
    fs::create_directory("locked");
    put("locked/old.net", "old\n");
    // The file is writable by everyone while its folder, at 0555, can be entered but not added to.
    // The refusal can therefore only come from the folder, where the replacement would have to be
    // created.
    ASSERT_EQ(::chmod("locked/old.net", 0666), 0);
    ASSERT_EQ(::chmod("locked", 0555), 0);
    std::string const expected = "cannot write: cannot create a file in folder 'locked': Permission denied";
    EXPECT_EQ(unprivileged([] { return write_files({{"locked/old.net", "new\n"}}).message; }),
              "locked/old.net: " + expected);
    // The check alone must give the same reason as the write does, here for a file that does not
    // exist yet.
    EXPECT_EQ(unprivileged([] { return QRTcore::check_output_files({"locked/new.net"}).message; }),
              "locked/new.net: " + expected);
    EXPECT_EQ(contents_of("locked/old.net"), "old\n");
    EXPECT_FALSE(fs::exists("locked/new.net"));
}

TEST_F(OutputFiles, ACheckWritesNothing) {
    put("old.net", "old\n");
    make_device("null", 3, "/dev/null");
    // Covers an existing file, a new one and a device, all acceptable. new.net must still be
    // missing from the folder afterwards.
    ExportResult checked = QRTcore::check_output_files({"old.net", "new.net", "null"});
    EXPECT_TRUE(checked.ok()) << checked.message;
    EXPECT_EQ(contents_of("old.net"), "old\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"null", "old.net"}));
}

}  // namespace
