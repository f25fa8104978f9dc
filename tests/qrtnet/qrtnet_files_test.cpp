// The qrtnet program run as a user would: models from pipes, outputs that
// are refused before anything is written, devices and descriptors, signals
// while writing, and memory running out while generating.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string contents_of(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(fs::path const& path, std::string const& contents) { std::ofstream(path, std::ios::binary) << contents; }

std::string const expected_network = contents_of(QRTNET_EXPECTED_DIR "/qrtnet_receptor_dimerisation.net");

// Everything a pipe carries until its writer closes it.
std::string drain(int descriptor) {
    std::string got;
    char buffer[4096];
    for (ssize_t read; (read = ::read(descriptor, buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(read));
    }
    ::close(descriptor);
    return got;
}

struct Finished {
    int status = -1;  // the exit status, or -1 when a signal ended the program
    int signal = 0;   // the signal that ended it, or 0
    std::string out;
    std::string err;
};

// How the program is started, besides its arguments.
struct Start {
    std::string input;           // fed to standard input through a pipe
    fs::path input_file;         // or this file as standard input
    rlim_t memory = RLIM_INFINITY;  // the address space it may use
};

// qrtnet running in the current folder, its output read as it comes.
class Program {
public:
    Program(std::vector<std::string> const& arguments, Start const& setup = {}) {
        int in[2], out[2], err[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return;
        pid = ::fork();
        if (pid == 0) run_child(arguments, setup, in, out, err);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        out_reader = std::thread([this, d = out[0]] { out_text = drain(d); });
        err_reader = std::thread([this, d = err[0]] { err_text = drain(d); });
        if (!setup.input.empty() && ::write(in[1], setup.input.data(), setup.input.size()) < 0) pid = -1;
        ::close(in[1]);
    }
    Program(Program const&) = delete;
    Program& operator=(Program const&) = delete;
    ~Program() {
        if (out_reader.joinable()) (void)wait();
    }

    pid_t id() const { return pid; }

    Finished wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        out_reader.join();
        err_reader.join();
        Finished finished;
        if (WIFEXITED(status)) finished.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) finished.signal = WTERMSIG(status);
        finished.out = out_text;
        finished.err = err_text;
        return finished;
    }

private:
    [[noreturn]] static void run_child(std::vector<std::string> const& arguments, Start const& setup, int in[2],
                                       int out[2], int err[2]) {
        int const input = setup.input_file.empty() ? in[0] : ::open(setup.input_file.c_str(), O_RDONLY);
        ::dup2(input, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (int descriptor : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(descriptor);
        // Whoever started the tests may have left these ignored (a background
        // job ignores SIGINT); the program is to meet them as a user sends them.
        for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) ::signal(signal, SIG_DFL);
        rlimit const memory{setup.memory, setup.memory};
        if (setup.memory != RLIM_INFINITY) ::setrlimit(RLIMIT_AS, &memory);
        std::vector<char*> argv{const_cast<char*>(QRTNET)};
        for (std::string const& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(QRTNET, argv.data());
        ::_exit(127);
    }

    pid_t pid = -1;
    std::thread out_reader, err_reader;
    std::string out_text, err_text;
};

Finished run(std::vector<std::string> const& arguments, Start const& setup = {}) {
    return Program(arguments, setup).wait();
}

// A fresh folder per test, the current folder while it runs, holding the
// receptor dimerisation model as model.toml.
class Qrtnet : public ::testing::Test {
protected:
    void SetUp() override {
        auto const* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() / ("qrtnet_files_" + std::to_string(::getpid()) + "_" + test->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        previous = fs::current_path();
        fs::current_path(folder);
        fs::copy_file(QRTCORE_EXAMPLES_DIR "/receptor_dimerisation.toml", "model.toml");
        model = contents_of("model.toml");
    }
    void TearDown() override {
        fs::current_path(previous);
        fs::remove_all(folder);
    }

    // The names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (auto const& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path folder;
    fs::path previous;
    std::string model;
};

// The uncapped aggregation model runs network-free past its gel point: one
// seed gives one results file, every bond has a ligand site at one end
// (BoundSites counts receptor sites, at most 3 per ligand) and the gel forms.
TEST_F(Qrtnet, NetworkFreeRunsRepeatFromTheirSeed) {
    std::vector<std::string> const arguments = {QRTCORE_EXAMPLES_DIR "/ligand_receptor_aggregation.toml",
                                                "--simulate", "nf", "--t-end", "20", "--points", "4",
                                                "--seed", "5", "--results", "a.tsv", "--quiet"};
    Finished const first = run(arguments);
    ASSERT_EQ(first.status, 0) << first.err;
    std::string const results = contents_of("a.tsv");
    Finished const second = run(arguments);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(contents_of("a.tsv"), results);
    std::istringstream lines(results);
    std::string header;
    std::getline(lines, header);
    EXPECT_EQ(header, "time\tBoundSites\tFreeReceptors\tGel");
    double time = 0, bound = 0, free_receptors = 0, gel = 0;
    int rows = 0;
    while (lines >> time >> bound >> free_receptors >> gel) {
        ++rows;
        EXPECT_LE(bound, 3 * 200);
        EXPECT_LE(free_receptors, 300);
    }
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(gel, 1) << "one aggregate holds half of the receptors by t = 20";
    EXPECT_EQ(first.out, "");
}

TEST_F(Qrtnet, ReadsAModelFromAPipe) {
    for (char const* name : {"-", "/dev/stdin"}) {
        SCOPED_TRACE(name);
        Finished finished = run({name, "--quiet"}, Start{model, {}, RLIM_INFINITY});
        EXPECT_EQ(finished.status, 0) << finished.err;
        EXPECT_EQ(finished.out, expected_network);
    }
    Finished faulty = run({"-"}, Start{"[parameter]\n", {}, RLIM_INFINITY});
    EXPECT_EQ(faulty.status, 1);
    EXPECT_EQ(faulty.err, "qrtnet: <stdin>:1:2: unknown section 'parameter' (expected parameters, molecules, "
                          "species, observables, functions, rules, limits or units)\n");
}

struct Refusal {
    char const* what;
    std::vector<std::string> arguments;
    int status;
    std::string message;
};

// Each is refused with nothing written: the model and keep.xml keep their
// contents and nothing is added to the folder.
TEST_F(Qrtnet, RefusesOutputsBeforeWritingAny) {
    put("keep.xml", "kept\n");
    fs::create_directory("folder");
    fs::create_symlink("model.toml", "link.toml");
    std::vector<Refusal> const refusals = {
        {"the model as output", {"model.toml", "--out", "model.toml"}, 4,
         "qrtnet: model.toml: cannot write: it is the input 'model.toml'\n"},
        {"the model by another name", {"model.toml", "--sbml", "./model.toml"}, 4,
         "qrtnet: ./model.toml: cannot write: it is the input 'model.toml'\n"},
        {"the model through a link", {"link.toml", "--out", "model.toml"}, 4,
         "qrtnet: model.toml: cannot write: it is the input 'link.toml'\n"},
        {"one file twice", {"model.toml", "--out", "x.net", "--sbml", "./x.net"}, 4,
         "qrtnet: x.net: cannot write: it is the same file as './x.net'\n"},
        {"a folder after a file", {"model.toml", "--sbml", "keep.xml", "--out", "folder"}, 4,
         "qrtnet: folder: cannot write: it is a folder\n"},
        {"a folder before a file", {"model.toml", "--sbml", "folder", "--out", "keep.xml"}, 4,
         "qrtnet: folder: cannot write: it is a folder\n"},
        {"--out twice", {"model.toml", "--out", "a.net", "--out", "b.net"}, 2,
         "qrtnet: option --out is given twice\nTry 'qrtnet --help'.\n"},
        {"--sbml twice", {"model.toml", "-s", "a.xml", "--sbml=b.xml"}, 2,
         "qrtnet: option --sbml is given twice\nTry 'qrtnet --help'.\n"},
        {"--progress twice", {"model.toml", "-p", "1", "--progress", "2"}, 2,
         "qrtnet: option --progress is given twice\nTry 'qrtnet --help'.\n"},
        {"a control byte in an option", {"model.toml", "--ou\x01t"}, 2,
         "qrtnet: unknown option '--ou\\x01t'\nTry 'qrtnet --help'.\n"},
    };
    for (Refusal const& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        Finished finished = run(refusal.arguments);
        EXPECT_EQ(finished.status, refusal.status);
        EXPECT_EQ(finished.err, refusal.message);
        EXPECT_EQ(finished.out, "");
        EXPECT_EQ(contents_of("model.toml"), model);
        EXPECT_EQ(contents_of("keep.xml"), "kept\n");
        EXPECT_EQ(names(), (std::vector<std::string>{"folder", "keep.xml", "link.toml", "model.toml"}));
    }
}

TEST_F(Qrtnet, AModelOnStandardInputIsAnInputToo) {
    Finished finished = run({"-", "--out", "model.toml"}, Start{{}, "model.toml", RLIM_INFINITY});
    EXPECT_EQ(finished.status, 4);
    EXPECT_EQ(finished.err, "qrtnet: model.toml: cannot write: it is the input '/dev/stdin'\n");
    EXPECT_EQ(contents_of("model.toml"), model);
}

// A device of the test's own where the test can make one (as root), so that
// a faulty program can never replace the system's; else a link to it.
void make_device(char const* name, unsigned minor, char const* system_path) {
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(name, S_IFCHR | 0666, makedev(1, minor)), 0);
    } else {
        fs::create_symlink(system_path, name);
    }
}

bool is_device(char const* name) {
    struct stat status {};
    return ::stat(name, &status) == 0 && S_ISCHR(status.st_mode);
}

TEST_F(Qrtnet, DevicesAndDescriptorsAreWrittenDirectly) {
    make_device("null", 3, "/dev/null");
    make_device("full", 7, "/dev/full");
    Finished to_null = run({"model.toml", "-q", "--out", "null", "--sbml", "net.xml"});
    EXPECT_EQ(to_null.status, 0) << to_null.err;
    EXPECT_TRUE(is_device("null"));
    EXPECT_NE(contents_of("net.xml").find("<sbml"), std::string::npos);

    Finished to_stdout = run({"model.toml", "-q", "--out", "/dev/stdout"});
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, expected_network);

    put("keep.net", "kept\n");
    Finished to_full = run({"model.toml", "-q", "--out", "keep.net", "--sbml", "full"});
    EXPECT_EQ(to_full.status, 4);
    EXPECT_EQ(to_full.err, "qrtnet: full: cannot write: No space left on device\n");
    EXPECT_TRUE(is_device("full"));
    EXPECT_EQ(contents_of("keep.net"), "kept\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"full", "keep.net", "model.toml", "net.xml", "null"}));
}

// Waits up to 20 s for a name in the folder that starts with `prefix`.
bool appears(fs::path const& folder, std::string const& prefix) {
    for (int tries = 0; tries < 2000; ++tries) {
        for (auto const& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The network text goes to a temporary first; the SBML then waits for a
// reader of its FIFO, and a signal arrives meanwhile: the temporary goes,
// the file stays as it was, and the signal ends the program.
TEST_F(Qrtnet, ASignalWhileWritingRemovesTheTemporaries) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        put("net.txt", "old\n");
        ASSERT_EQ(::mkfifo("net.xml", 0600), 0);
        Program program({"model.toml", "-q", "--out", "net.txt", "--sbml", "net.xml"});
        bool const waiting = appears(folder, "net.txt.tmp");
        ::kill(program.id(), waiting ? signal : SIGKILL);
        // Should the program not have stopped, a reader lets it finish.
        int const reader = ::open("net.xml", O_RDONLY | O_NONBLOCK);
        Finished finished = program.wait();
        ::close(reader);
        EXPECT_TRUE(waiting);
        EXPECT_EQ(finished.signal, signal);
        EXPECT_EQ(contents_of("net.txt"), "old\n");
        EXPECT_EQ(names(), (std::vector<std::string>{"model.toml", "net.txt", "net.xml"}));
        fs::remove("net.xml");
    }
}

// Memory caps under which generation runs out: an explosive polymer, whose
// labelling runs out (nauty and Traces end the process), and a star whose
// rule has tens of millions of embeddings, whose matching runs out. Not
// under the sanitizers, which reserve more address space than any cap.
TEST_F(Qrtnet, RunningOutOfMemoryIsReportedAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address space caps do not work with the address sanitizer";
#endif
    put("polymer.toml", R"toml([molecules]
A = "A(l,r)"
[species]
"A(l,r)" = 1
[[rules]]
name = "grow"
rule = "A(r) + A(l) -> A(r!1).A(l!1)"
rates = [1]
)toml");
    std::string star_seed = "H(", lone_arm = "H(a,", pattern = "H(";
    for (int i = 1; i <= 14; ++i) star_seed += (i > 1 ? ",a!" : "a!") + std::to_string(i);
    star_seed += ")";
    for (int i = 1; i <= 14; ++i) star_seed += ".L(r!" + std::to_string(i) + ")";
    for (int i = 1; i <= 6; ++i) pattern += (i > 1 ? ",a!" : "a!") + std::to_string(i);
    pattern += ")";
    for (int i = 1; i <= 6; ++i) pattern += ".L(r!" + std::to_string(i) + ")";
    for (int i = 2; i <= 6; ++i) lone_arm += (i > 2 ? ",a!" : "a!") + std::to_string(i);
    lone_arm += ").L(r)";
    for (int i = 2; i <= 6; ++i) lone_arm += ".L(r!" + std::to_string(i) + ")";
    put("star.toml", "[molecules]\nH = \"H(a,a,a,a,a,a,a,a,a,a,a,a,a,a)\"\nL = \"L(r)\"\n[species]\n\"" + star_seed +
                         "\" = 1\n[[rules]]\nname = \"release\"\nrule = \"" + pattern + " -> " + lone_arm +
                         "\"\nrates = [1]\n[limits]\nrounds = 1\n");
    struct Case {
        char const* model;
        char const* unset;
    };
    for (Case const& c : {Case{"polymer.toml", "rounds, molecules, species or reactions"},
                          Case{"star.toml", "molecules, species or reactions"}}) {
        SCOPED_TRACE(c.model);
        Finished finished = run({c.model, "-q", "--out", "net.txt"}, Start{{}, {}, 100u << 20});
        EXPECT_EQ(finished.status, 3) << finished.err;
        // nauty and Traces print a line of their own first.
        std::regex const message(std::string("qrtnet: ") + c.model +
                                 ": out of memory while generating the network \\(round [0-9]+, [0-9]+ species, "
                                 "[0-9]+ reactions so far\\); nothing written. The model sets no limit on " +
                                 c.unset + ": \\[limits\\] with any of them bounds the network.\n$");
        EXPECT_TRUE(std::regex_search(finished.err, message)) << finished.err;
        EXPECT_FALSE(fs::exists("net.txt"));
    }
}

}  // namespace
