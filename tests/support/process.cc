/*
 * Gives tests two ways to run code in another process, plus small file helpers. Child spawns a
 * program with its output going to files in a private directory, so a chatty child cannot block on
 * a full pipe and out() and err() can be read while it runs. wait reaps the child and caches its
 * status, and kill and the destructor rely on that record. inChild instead forks the test itself,
 * runs a function there and brings its text back through a pipe.
 */
#include "support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/emulation.h"

namespace testsupport {

std::string makeTempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

void removeTree(const std::string& path) {
  // With an error_code, remove_all does not throw on a file system error, which matters because
  // destructors call this.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string inChild(const std::function<std::string()>& fn) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    alarm(10);
    std::string text = fn();
    std::string_view rest = text;
    while (!rest.empty()) {
      ssize_t n = write(pipefd[1], rest.data(), rest.size());
      if (n <= 0) _exit(3);
      rest.remove_prefix(static_cast<size_t>(n));
    }
    // _exit keeps the forked copy from running the test process's exit handlers or flushing its
    // inherited buffers.
    _exit(0);
  }
  // The parent's copy of the write end must be closed, or read would not see the end of the stream
  // when the child exits.
  close(pipefd[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  // Waiting comes after reading: a child with more text than the pipe holds could not exit until
  // the parent had drained it.
  waitpid(pid, &status, 0);
  // Covers both a signal, such as the alarm's, and a non-zero exit. Text that arrived before the
  // failure is kept in the message.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + text;
  return text;
}

bool dropPrivileges() {
  if (geteuid() != 0) return true;
  // The group goes first, because after setuid the process no longer has the right to change it.
  return setgid(65534) == 0 && setuid(65534) == 0;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string readSourceFile(const std::string& relative) {
  const std::string root = VANDREL_SOURCE_TREE;
  std::ifstream in(root + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << root << "/" << relative;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string usageText() { return readSourceFile("tests/packaging/usage.txt"); }

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool fileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  dir_ = makeTempDir("vandrel-child");
  // These hold pointers into argv, env and emulator, which must stay alive and unchanged until
  // posix_spawn returns. Both arrays end with a null pointer, as exec requires.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Under an emulator, the target's binary the child runs is emulated with
  // the same settings as this process.
  const std::vector<std::string> emulator = emulatorEnvironment();
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (const auto& e : emulator) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::string outPath = dir_ + "/out", errPath = dir_ + "/err";
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child starts as a service manager starts it: the stop signals at
  // their default actions and none blocked, whatever a shell running the
  // tests in the background left ignored.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  // The signal set and mask stored above take effect only when their flags are set here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // posix_spawn does not search PATH, so argv[0] has to be a path to the program.
  int rc = posix_spawn(&pid_, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Reaps the killed child, so no zombie remains and it has stopped writing before its directory
    // is removed.
    wait(std::chrono::seconds(10));
  }
  removeTree(dir_);
}

int Child::wait(std::chrono::milliseconds limit) {
  // A reaped PID cannot be waited for again, so later calls return the cached status.
  if (reaped_) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // An exit with 3 gives 3, while death by SIGKILL, signal 9, gives 128 + 9 = 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Child::waitForErr(const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Rereads the whole file each round, so the predicate sees the output from its start and not
    // just the new part.
    if (done(err())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Child::kill(int signal) {
  // After reaping, the system may give the PID to another process, so no signal is sent then.
  if (!reaped_ && pid_ > 0) ::kill(pid_, signal);
}

std::string Child::out() const { return readFile(dir_ + "/out"); }
std::string Child::err() const { return readFile(dir_ + "/err"); }

Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            std::chrono::milliseconds limit) {
  Child child(argv, env);
  Outcome o;
  o.status = child.wait(limit);
  if (o.status == -1) {
    child.kill(SIGKILL);
    // The result is dropped on purpose: o.status stays -1 to show the time-out, while the wait
    // lets the output files reach their final state.
    child.wait(std::chrono::seconds(10));
  }
  // Read before child goes out of scope, since its destructor removes the files.
  o.out = child.out();
  o.err = child.err();
  return o;
}

}  // namespace testsupport
