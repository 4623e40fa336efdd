#pragma once
// Child processes with pipes for their three standard streams, behind an
// interface so that tests can run a fake (process_fake.h). The child gets
// only its three pipes: every other descriptor of the host is closed before
// the program runs, whether or not it was marked close-on-exec (on Windows:
// only the three pipe handles are inherited, whatever else is inheritable).
// The program search, the command line, the environment and the error texts
// are those of Go's os/exec on the running system.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/os/linereader.h"

namespace platform {

// What to start.
struct Command {
  // A path, or a bare name that is looked up on PATH (see LookPath).
  std::string program{};
  std::vector<std::string> args{};  // after the program name, which is argv[0]
  std::string dir{};                // working directory; empty: the host's
  // "NAME=value" entries; absent: the host's environment. Of several entries
  // with one name the last wins.
  std::optional<std::vector<std::string>> env{};
  // A process group of its own: a terminal's Ctrl-C then reaches only the
  // host, and Kill reaches the child's own children too. On Windows a new
  // console process group (which ignores Ctrl-C) in a job object of its own.
  bool ownGroup = false;
  // SIGKILL to the child when the host dies. The kernel sends it when the
  // thread that started the child ends; the POSIX starter starts every child
  // from one thread of its own that lives as long as the program. On Windows
  // the child's job ends it and its own children when the job's handle
  // closes with the host.
  bool dieWithHost = false;
  // Everything the child starts ends with it. On POSIX the child and, while
  // such children run, the host become child subreapers, so descendants
  // that leave the child's group or session (setsid, double fork) stay
  // below the child and come back to the host when it ends. Once the child
  // has ended, Wait ends its group (when it has one) and then every process
  // that came back to the host, before it reaps the child, so that the
  // group id cannot be reused meanwhile. Processes in the host's own group
  // are never hit: the host's other children normally are there (a
  // descendant that joins that group on purpose escapes). On Windows the
  // job of a child with a group of its own or one that dies with the host
  // holds the descendants: Wait ends what is left in it.
  bool endDescendants = false;
};

// How a process ended.
struct ExitStatus {
  int code = 0;    // exit code; meaningful when signal == 0
  int signal = 0;  // the signal that ended it, or 0
  bool coreDumped = false;

  // "exit status 2", "signal: killed", "signal: segmentation fault (core
  // dumped)"; "exit status 0" for a clean end. Windows has no signals: codes
  // of 65536 and above read as hex ("exit status 0xc000013a").
  [[nodiscard]] std::string String() const;
  // Success for exit code 0, else an error with String() as its text; so
  // ErrorText(Err()) reads "<nil>", "exit status 2" or "signal: killed".
  [[nodiscard]] Status Err() const;
};

// A started child. All operations are safe from any thread; each of the two
// output streams is read by one thread at a time. Destroying a Process that
// has not been reaped kills it (its group too) and reaps it.
class Process {
 public:
  virtual ~Process() = default;

  [[nodiscard]] virtual int Pid() const = 0;

  // Writes all of `data` to the child's standard input, blocking while the
  // pipe is full. Fails with "write |1: file already closed" after
  // CloseStdin or Kill (also when they interrupt a blocked write), with
  // "write |1: broken pipe" when the child no longer reads its input, and
  // with the context's error when it ends first (part of `data` may then
  // have been written).
  [[nodiscard]] virtual Status Write(const Context& ctx, std::string_view data) = 0;
  // Closes the child's standard input once, waiting for a write in progress
  // to give up; the descriptor is never written again. A second call fails
  // with "close |1: file already closed".
  [[nodiscard]] virtual Status CloseStdin() = 0;

  // The child's standard output and error. After Kill, reads still give
  // what the child wrote before, then the end of the stream, even when a
  // descendant that escaped the kill still holds the pipe open.
  virtual Reader& Stdout() = 0;
  virtual Reader& Stderr() = 0;

  // Blocks until the child has ended and returns how; the same status on
  // every later call, from any thread.
  [[nodiscard]] virtual ExitStatus Wait() = 0;
  // How many descendants had to be ended with the child
  // (Command::endDescendants): those still running when it had ended, or
  // when Kill ended it. Complete once Wait has returned.
  [[nodiscard]] virtual int EndedDescendants() const = 0;
  // Stops the host's use of the pipes without signalling anything: reads
  // hand out what is already buffered, then the end of the stream, even
  // while a process out of the host's reach holds the other end open;
  // writes fail as after CloseStdin. For a child that has ended.
  virtual void EndStreams() = 0;
  // Ends the child by SIGKILL (its whole group when it has one of its own)
  // and ends blocked writes. Does nothing once the child has been reaped, so
  // it never hits a process that reuses the id. Safe to call repeatedly. On
  // Windows the child (its job, when it has one) ends with exit code 1, as
  // Go's Kill ends it there; ending the job reaches what the child left in it
  // even after the child itself has ended.
  virtual void Kill() = 0;
};

// How Kill leaves a process: ended by SIGKILL; on Windows with exit code 1.
[[nodiscard]] ExitStatus KilledStatus();

class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // Starts `cmd` with fresh pipes for its standard streams. Fails, with
  // nothing started, when the program cannot be found (LookPath's errors),
  // when the working directory is missing ("chdir <dir>: no such file or
  // directory"), when an argument, the program or an environment entry
  // holds a NUL byte ("fork/exec <program>: invalid argument"), and when the
  // program cannot be run ("fork/exec <path>: permission denied", ... "exec
  // format error"): a failed exec is reported here, never as an exit status.
  // On Windows the texts after the colon are the system's own ("chdir <dir>:
  // The system cannot find the file specified."), a program given as a path
  // is completed by PATHEXT as a bare name is (`exec: "C:\x\tool": file does
  // not exist` when nothing matches), and environment names are compared
  // without case; SYSTEMROOT is added when the environment lacks it.
  [[nodiscard]] virtual Result<std::shared_ptr<Process>> Start(const Command& cmd) = 0;
};

// The system's starter: fork and exec, children started from one long-lived
// thread (CreateProcessW on Windows). One shared instance.
[[nodiscard]] std::shared_ptr<ProcessStarter> SystemProcessStarter();

// The executable that a bare `name` stands for: the first entry of PATH
// (an empty entry is the current folder) that holds an executable file of
// that name. Fails with `exec: "name": executable file not found in $PATH`,
// and, when the result would be relative to the current folder, with
// `exec: "name": cannot run executable found relative to current
// directory`. A name with a slash is checked as it is: `exec: "./x": stat
// ./x: no such file or directory`, `exec: "./x": permission denied`.
//
// On Windows: a file (not a folder) named `name`, when it has an extension,
// or `name` with one of the extensions of PATHEXT (".com;.exe;.bat;.cmd"
// when unset), lower-cased, in their order. The current folder is searched
// first unless NoDefaultCurrentDirectoryInExePath is set; what is found
// there is refused (the relative-directory error) unless PATH leads to the
// same file. Not found: `exec: "name": executable file not found in
// %PATH%`; a name with ':', '\' or '/' is checked as it is, with the
// extensions too: `exec: "C:\x": file does not exist`.
[[nodiscard]] Result<std::string> LookPath(std::string_view name);

// The host's environment as "NAME=value" entries, in order.
[[nodiscard]] std::vector<std::string> Environ();

// Makes a write to a pipe whose reader is gone fail instead of ending the
// host by SIGPIPE. Call once at program start, before threads begin; the
// children get the default action back. Nothing to do on Windows.
void IgnoreSigpipe();

}  // namespace platform
