// Hostile save files: how long the save-file reader takes over files that no
// save wrote, and how much memory it needs, per file. The goal is time linear
// in the file's size and memory bounded by it.
//
//   bench_hostile_files [--mb N] [--entries N] [--runs N] [--dir FOLDER]
//
// Writes the files into a new folder (under /tmp unless --dir), then loads
// each one in a child process of its own, --runs times, through the same
// buffered file reader and ReadSaveFile the Load command uses; the
// branch-block pauses are answered at once. Prints per file: its size, the
// best and the median load time, MB/s, the child's peak resident set size
// (and what it adds to the peak of loading a one-line file) and how the load
// ended. Run by hand; it is not part of the test suite.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/fatal.h"
#include "console/terminal.h"
#include "model/questionnaire.h"
#include "system/file_system.h"
#include "storage/safe_file.h"
#include "storage/save_file.h"

namespace {

// Shows nothing; a key is there the moment the reader pauses for one.
class InstantTerminal final : public qx::Terminal {
 public:
  void Present(const qx::Screen&) override {}
  std::optional<qx::Key> ReadKey(int timeout_ms) override {
    if (timeout_ms == 0) return std::nullopt;  // nothing typed ahead
    return qx::Key::Char('x');
  }
  void DiscardInput() override {}
  void Pause(int) override {}
  void Suspend() override {}
  void Resume() override {}
};

// Writes a file in pieces, so that making a big one needs little memory.
class Writer {
 public:
  explicit Writer(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) {
      std::perror(path.c_str());
      std::exit(1);
    }
  }
  ~Writer() { std::fclose(file_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Put(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      std::perror("fwrite");
      std::exit(1);
    }
  }
  // count bytes made by piece(i) for i = 0, 1, ... until count is reached.
  void PutRepeated(std::size_t count, const std::function<std::string(std::size_t)>& piece) {
    std::string chunk;
    for (std::size_t i = 0, written = 0; written < count; ++i) {
      chunk += piece(i);
      if (chunk.size() >= (1u << 20) || written + chunk.size() >= count) {
        chunk.resize(std::min(chunk.size(), count - written));
        Put(chunk);
        written += chunk.size();
        chunk.clear();
      }
    }
  }

 private:
  std::FILE* file_;
};

struct HostileFile {
  std::string name;
  std::string what;
};

std::vector<HostileFile> MakeFiles(const std::string& dir, std::size_t bytes, std::size_t entries) {
  std::vector<HostileFile> files;
  {
    Writer w(dir + "/TINY.QE1");
    w.Put("1,0,1,0\r\n\"?\",\"Do you operate a BBS ?\"\r\n");
    files.push_back({"TINY.QE1", "one question (the baseline)"});
  }
  {
    Writer w(dir + "/FIELD.QE1");
    w.Put("1,0,1,0\r\n\"?\",\"");
    w.PutRepeated(bytes, [](std::size_t i) { return "text " + std::to_string(i) + ", "; });
    w.Put("\"\r\n");
    files.push_back({"FIELD.QE1", "one quoted text field"});
  }
  {
    Writer w(dir + "/BRANCHES.QE1");
    w.Put("1,0,0,0\r\n\"+\"\r\n" + std::to_string(entries) + "\r\n");
    for (std::size_t i = 1; i <= entries; ++i) {
      w.Put("\"#\",\"entry " + std::to_string(i) + "\"\r\n");
    }
    w.Put("\"+\"\r\n\"?\",\"After the block\"\r\n");
    files.push_back({"BRANCHES.QE1", std::to_string(entries) + " branch entries, each paused"});
  }
  {
    Writer w(dir + "/LFS.QE1");
    w.PutRepeated(bytes, [](std::size_t) { return std::string(4096, '\n'); });
    files.push_back({"LFS.QE1", "nothing but LF bytes"});
  }
  {
    Writer w(dir + "/BLANKS.QE1");
    w.PutRepeated(bytes, [](std::size_t) { return std::string(4096, ' '); });
    files.push_back({"BLANKS.QE1", "nothing but blanks"});
  }
  {
    Writer w(dir + "/DIGITS.QE1");
    w.PutRepeated(bytes, [](std::size_t) { return std::string(4096, '7'); });
    w.Put(",0,0,0\r\n");
    files.push_back({"DIGITS.QE1", "a header number of that many digits"});
  }
  {
    Writer w(dir + "/NOISE.QE1");
    w.Put("10,0,0,0\r\n");
    std::mt19937 random(1);
    w.PutRepeated(bytes, [&random](std::size_t) {
      std::string piece(4096, '\0');
      for (char& c : piece) {
        c = static_cast<char>(random() & 0xFF);
        if (c == '\x1A') c = '\x1B';  // the end-of-data byte would stop the reader at once
      }
      return piece;
    });
    files.push_back({"NOISE.QE1", "ten questions announced, then random bytes"});
  }
  return files;
}

struct Measure {
  double seconds = 0;
  long peak_kb = 0;
  std::string outcome;
};

// The child's part: loads path and writes its load time and how it ended
// to standard output.
int LoadAndReport(const std::string& path) {
  InstantTerminal terminal;
  qx::Console console(terminal);
  qx::Questionnaire q;
  qx::BranchFlags branch;
  std::string outcome;
  const auto start = std::chrono::steady_clock::now();
  try {
    qx::FileReader reader(qx::sys::SystemFileSystem(), path);
    qx::ReadSaveFile(reader, q, branch, console);
    reader.Close();
    std::size_t longest = 0;
    for (const qx::Question& question : q.slots) longest = std::max(longest, question.text.size());
    outcome = "loaded: QSTN " + std::to_string(static_cast<int>(q.QSTN)) + ", WW " +
              std::to_string(static_cast<long>(q.WW)) + ", longest text " + std::to_string(longest);
  } catch (const qx::FatalErrorStop& stop) {
    outcome = std::string(qx::ErrorText(stop.error));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f %s", seconds, outcome.c_str());
  return 0;
}

// Loads path in a new process of this program (so that its peak memory is
// its own, not what it would inherit); its load time, its peak, its end.
Measure LoadInChild(const std::string& path) {
  std::array<int, 2> fds{};
  if (pipe(fds.data()) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::string self = "/proc/self/exe";
    std::string flag = "--load";
    std::string file = path;
    std::array<char*, 4> args = {self.data(), flag.data(), file.data(), nullptr};
    execv(self.c_str(), args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string line;
  std::array<char, 512> buffer{};
  for (ssize_t n; (n = read(fds[0], buffer.data(), buffer.size())) > 0;) {
    line.append(buffer.data(), static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Measure m;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    m.outcome = "the child failed";
    return m;
  }
  const std::size_t blank = line.find(' ');
  m.seconds = std::strtod(line.substr(0, blank).c_str(), nullptr);
  m.outcome = blank == std::string::npos ? "" : line.substr(blank + 1);
  m.peak_kb = usage.ru_maxrss;
  return m;
}

std::size_t ArgValue(int argc, char** argv, std::string_view name, std::size_t fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return std::strtoul(argv[i + 1], nullptr, 10);
  }
  return fallback;
}

std::optional<std::string> ArgText(int argc, char** argv, std::string_view name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return std::string(argv[i + 1]);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<std::string> path = ArgText(argc, argv, "--load")) return LoadAndReport(*path);
  const std::size_t mb = ArgValue(argc, argv, "--mb", 100);
  const std::size_t entries = ArgValue(argc, argv, "--entries", 1000000);
  const std::size_t runs = std::max<std::size_t>(1, ArgValue(argc, argv, "--runs", 3));
  std::string dir = ArgText(argc, argv, "--dir").value_or("/tmp") + "/qxhostile-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }

  std::printf("writing the files into %s ...\n", dir.c_str());
  std::fflush(stdout);
  const std::vector<HostileFile> files = MakeFiles(dir, mb << 20, entries);

  std::printf("%-13s %9s %9s %9s %9s %10s %10s  %s\n", "file", "MB", "best s", "median s", "MB/s", "peak MB",
              "over base", "outcome");
  long baseline_kb = 0;
  for (const HostileFile& file : files) {
    const std::string path = dir + "/" + file.name;
    const double size_mb = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    std::vector<Measure> measures;
    for (std::size_t r = 0; r < runs; ++r) measures.push_back(LoadInChild(path));
    std::sort(measures.begin(), measures.end(), [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
    const Measure& best = measures.front();
    const Measure& median = measures[measures.size() / 2];
    long peak_kb = 0;
    for (const Measure& m : measures) peak_kb = std::max(peak_kb, m.peak_kb);
    if (file.name == "TINY.QE1") baseline_kb = peak_kb;
    std::printf("%-13s %9.2f %9.3f %9.3f %9.1f %10.1f %10.1f  %s (%s)\n", file.name.c_str(), size_mb, best.seconds,
                median.seconds, best.seconds > 0 ? size_mb / best.seconds : 0.0, static_cast<double>(peak_kb) / 1024,
                static_cast<double>(peak_kb - baseline_kb) / 1024, median.outcome.c_str(), file.what.c_str());
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
