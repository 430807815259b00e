// Runs a program as a real child process for end-to-end tests: arguments
// and environment given in full, standard output and error captured in
// files, bounded waiting, and stopping by PID.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class Child {
 public:
  // Starts argv[0] with the given arguments and exactly the given
  // environment ("NAME=value" entries). Standard input is /dev/null.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~Child();  // kills the child if it is still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Waits up to `limit` for the child to end. Returns its exit status, or
  // 128 + signal number when a signal ended it, or -1 on time-out.
  int wait(std::chrono::milliseconds limit);

  // Polls standard error until `done` holds for its content so far, or the
  // limit passes. Returns whether it held.
  bool waitForErr(const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds limit);

  void kill(int signal);

  std::string out() const;  // standard output so far
  std::string err() const;  // standard error so far

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string dir_;
};

struct Outcome {
  int status = -1;  // exit status; 128 + signal; -1 on time-out
  std::string out, err;
};

// Runs a child to its end (killed after `limit`).
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            std::chrono::milliseconds limit = std::chrono::seconds(60));

// A fresh empty directory under $TMPDIR (or /tmp), removed by the caller.
std::string makeTempDir(const std::string& prefix = "vandrel-test");
void removeTree(const std::string& path);

// Runs fn in a forked child and gives back the text it returns. A child
// that has not finished after ten seconds is ended by its alarm, which
// shows as "child failed".
std::string inChild(const std::function<std::string()>& fn);

// Drops root's right to bypass file permissions, becoming the user and
// group 65534; a no-op for other users. For a child of inChild.
bool dropPrivileges();

std::string readFile(const std::string& path);
// The content of a file of the source tree the tests were built from;
// fails the test when it cannot be read.
std::string readSourceFile(const std::string& relative);
// The program's usage text as it prints it: the one copy in the tree,
// tests/packaging/usage.txt, which the package check compares too.
std::string usageText();
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
// The names in a directory, sorted, "." and ".." left out.
std::vector<std::string> entries(const std::string& dir);

}  // namespace testsupport
