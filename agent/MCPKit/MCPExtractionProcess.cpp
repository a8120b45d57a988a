/*
 * Extracts the text of an attachment in a separate, resource-limited child process, and holds both
 * ends of that exchange. The parent's extract spawns the program and sends a JSON header line
 * followed by the file's bytes, while reading the answer in the same poll loop. In the child,
 * serve sets its limits from the header, runs MCPAttachmentReader and answers with a JSON line
 * followed by the raw text. The two must agree on the header keys and on the exit status, where
 * anything but 0 is reported as a damaged file.
 */
#include "MCPKit/MCPExtractionProcess.h"

#include "MCPKit/JSON.h"
#include "MCPKit/MCPAttachmentReader.h"
#include "MCPKit/MCPToolError.h"
#include "MCPKit/XLSXText.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Text/UTF8.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <fstream>

extern char** environ;

namespace mcpkit {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// The newline must come within this many bytes, so the longest accepted header has 65,535
// characters before it.
constexpr std::size_t maxRequestLine = 65536;

const char* const tooLong = "Reading the file took too long. Pass save: true to get the file instead.";
const char* const tooLarge =
    "The file's text is too large to read. Pass save: true to get the file instead.";
const char* const damaged = "The file could not be read. It may be damaged.";
const char* const outOfMemory = "The file could not be read within the memory Brisvane gives its "
                                "file reader. Pass save: true to get the file instead.";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers reserve enormous address ranges for their shadow memory, which an address space
// limit would make impossible.
constexpr bool limitAddressSpace = false;
#else
constexpr bool limitAddressSpace = true;
#endif

// Owns one file descriptor and closes it on destruction; -1 means none. Copying is disabled
// because two owners would close the same number twice, possibly after it had been reused.
class Descriptor {
public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

// Close-on-exec keeps the pipe out of programs other threads start meanwhile; a stray copy of the
// write end would hold back the end of input. On failure both arguments are left as they were.
bool makePipe(Descriptor& read, Descriptor& write) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return false;
  read.reset(fds[0]);
  write.reset(fds[1]);
  return true;
}

// Soft and hard limits are set alike, so an unprivileged process cannot raise its limit again. A
// failure to set one is ignored.
void setLimit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  (void)::setrlimit(resource, &limit);
}

// Continues after partial writes and interruptions. A write that returns 0 counts as failure, so
// the loop cannot spin without progress.
bool writeFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to `count` bytes (all of them unless the input ends first).
std::string readUpTo(int fd, std::size_t count) {
  std::string out;
  std::array<char, 65536> chunk{};
  while (out.size() < count) {
    const ssize_t n = ::read(fd, chunk.data(), std::min(chunk.size(), count - out.size()));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    out.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return out;
}

// Reads one byte at a time because the file's bytes follow the newline directly: a larger read
// would swallow the start of the file, which readUpTo must still find in the pipe.
std::optional<std::string> readLine(int fd, std::size_t max) {
  std::string line;
  char c = 0;
  while (line.size() < max) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return std::nullopt;
    if (c == '\n')
      return line;
    line += c;
  }
  return std::nullopt;
}

// A figure of /proc/self/status in bytes ("VmHWM:", "VmSize:"); 0 when the kernel does not say.
int64_t ownStatusBytes(std::string_view field) {
  // The kernel gives these figures in kB, so a line "VmHWM: 2048 kB" yields 2048 * 1024 =
  // 2,097,152.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field))
      return std::stoll(line.substr(field.size())) * 1024;
  return 0;
}

// The peak resident set of this process since it started its program, in bytes. The rusage of a
// spawned child also counts its parent's memory from before the exec, so the child reports its
// own.
int64_t ownPeakResidentBytes() { return ownStatusBytes("VmHWM:"); }

// The child's answer when it crashes after an allocation failed: its memory limit was reached.
// Written from a signal handler, so it is made before the extraction starts.
std::string crashAnswer;
// Points at the flag handed to serve; null until serve installs the crash handlers.
const volatile sig_atomic_t* allocationFailedFlag = nullptr;

// Restricted to calls allowed in a signal handler, hence the answer prepared beforehand. After a
// failed allocation it sends that answer and exits with 0, so the parent reads it as a normal
// error reply. Any other crash is raised again with the default action, and the parent sees the
// signal.
extern "C" void answerCrash(int signal) {
  if (allocationFailedFlag != nullptr && *allocationFailedFlag != 0 && !crashAnswer.empty()) {
    (void)!::write(STDOUT_FILENO, crashAnswer.data(), crashAnswer.size());
    ::_exit(0);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// What the parent's loop gathers about one child. Each of the three flags means that the parent
// gave up and must kill the child before waiting for it.
struct ChildRun {
  std::string output;
  bool timedOut = false;
  bool cancelled = false;
  bool overflow = false;
  int status = 0;
  rusage usage{};
};

} // namespace

// Parses within the calling process, so none of the limits of the child process apply.
MCPAttachmentText MCPInProcessExtractor::extract(std::string_view bytes, std::string_view name,
                                                 std::string_view type) {
  return MCPAttachmentReader::extract(bytes, name, type);
}

// Looks beside the running executable. If its link cannot be read, the path is relative to the
// working directory.
fs::path MCPExtractionProcess::defaultProgram() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return (error ? fs::path(".") : self.parent_path()) / "brisvane-mcp-extract";
}

uint64_t MCPExtractionProcess::Limits::cpuFor(std::size_t fileBytes) const {
  return cpuSeconds + static_cast<uint64_t>(std::ceil(cpuSecondsPerMiB * static_cast<double>(fileBytes) /
                                                      static_cast<double>(1u << 20)));
}

// The default room for text holds the readers' caps while their strings grow.
static_assert(2 * XLSXText::maxTextBytes <= MCPExtractionProcess::Limits{}.textBytes &&
              2 * MCPAttachmentReader::maxPDFTextBytes <= MCPExtractionProcess::Limits{}.textBytes);

// An allowance above what the child already maps at start, not its total: serve adds its own
// VmSize before setting the limit.
uint64_t MCPExtractionProcess::Limits::memoryFor(std::size_t fileBytes) const {
  return memoryBytes + textBytes + memoryPerFileByte * static_cast<uint64_t>(fileBytes);
}

// Wall-clock time. Without a fixed value it is twice the CPU allowance, so 12 CPU seconds give 24,
// leaving room for a child that is waiting rather than computing.
double MCPExtractionProcess::Limits::secondsFor(std::size_t fileBytes) const {
  return seconds > 0 ? seconds : 2 * static_cast<double>(cpuFor(fileBytes));
}

MCPExtractionProcess::MCPExtractionProcess(fs::path program, Limits limits)
    : program_(std::move(program)), limits_(limits) {}

MCPAttachmentText MCPExtractionProcess::extract(std::string_view bytes, std::string_view name,
                                                std::string_view type) {
  Usage ignored;
  return extract(bytes, name, type, ignored);
}

MCPAttachmentText MCPExtractionProcess::extract(std::string_view bytes, std::string_view name,
                                                std::string_view type, Usage& usage) {
  const std::string header =
      JSON::string(json::Value{{"name", std::string(name)},
                               {"type", std::string(type)},
                               {"size", bytes.size()},
                               {"memory", limits_.memoryFor(bytes.size())},
                               {"cpu", limits_.cpuFor(bytes.size())}}) +
      "\n";
  Descriptor inRead, inWrite, outRead, outWrite;
  if (!makePipe(inRead, inWrite) || !makePipe(outRead, outWrite))
    throw MCPToolError("Brisvane could not start its file reader.");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order matters: the pipe ends are first copied to 0 and 1, then everything from 3 up is
  // closed, so the child keeps no other descriptor of this process.
  posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const std::string path = program_.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends. While it held outWrite itself, reading the answer would
  // never reach the end of input.
  inRead.reset();
  outWrite.reset();
  if (spawned != 0)
    throw MCPToolError("Brisvane could not start its file reader.");

  ChildRun run;
  // A cancelled request (its agent went away) ends the child at once rather than at its limits.
  Descriptor cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Declared after cancel and so destroyed before it: the callback cannot write to a descriptor
  // that has already been closed. The write wakes the poll below.
  std::stop_callback onCancel(zarodido::currentStopToken(), [fd = cancel.get()] {
    const uint64_t one = 1;
    if (fd >= 0)
      (void)!::write(fd, &one, sizeof one);
  });
  ::fcntl(inWrite.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(outRead.get(), F_SETFL, O_NONBLOCK);
  const auto deadline =
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                               std::chrono::duration<double>(limits_.secondsFor(bytes.size())));
  // Header and file are sent as two views, which avoids joining them into another copy of the
  // file.
  std::string_view pending[2] = {header, bytes};
  std::size_t part = 0;
  std::array<char, 65536> chunk{};
  while (true) {
    // Moves on once a part is fully sent. After both, closing the pipe tells the child that the
    // input has ended, and poll then watches only two descriptors.
    while (part < 2 && pending[part].empty())
      ++part;
    if (part == 2)
      inWrite.reset();
    pollfd fds[3] = {{outRead.get(), POLLIN, 0}, {cancel.get(), POLLIN, 0}, {inWrite.get(), POLLOUT, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                             SteadyClock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      break;
    }
    // The remaining time was cut to whole milliseconds, so one is added: with 5.7 ms left, poll
    // waits up to 6 rather than waking just before the deadline.
    const int ready = ::poll(fds, inWrite.get() >= 0 ? 3 : 2,
                             static_cast<int>(std::min<int64_t>(left.count() + 1, INT_MAX)));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0)
      break;
    if (fds[1].revents != 0 || zarodido::isCancelled()) {
      run.cancelled = true;
      break;
    }
    if (inWrite.get() >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(inWrite.get(), pending[part].data(), pending[part].size());
      if (n > 0)
        pending[part].remove_prefix(static_cast<std::size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        inWrite.reset(); // the child stopped reading; its answer says why
    }
    // A hang-up also leads to a read, because the pipe may still hold output after the child has
    // exited. Only a read of 0 marks the end of the answer.
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      const ssize_t n = ::read(outRead.get(), chunk.data(), chunk.size());
      if (n == 0)
        break;
      if (n > 0) {
        run.output.append(chunk.data(), static_cast<std::size_t>(n));
        // Checked after each chunk, so the output can exceed the limit by at most one chunk of
        // 65,536 bytes before reading stops.
        if (run.output.size() > limits_.maxOutputBytes) {
          run.overflow = true;
          break;
        }
      } else if (errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
  }
  // Must come before wait4, which would otherwise wait for a child that may still be working.
  if (run.timedOut || run.overflow || run.cancelled)
    ::kill(pid, SIGKILL);
  inWrite.reset();
  outRead.reset();
  while (::wait4(pid, &run.status, 0, &run.usage) < 0 && errno == EINTR) {
  }
  // Linux reports ru_maxrss in KiB. Usage is filled in before any of the errors below is thrown,
  // so the caller has the figures for failed extractions too.
  usage.peakResidentBytes = static_cast<int64_t>(run.usage.ru_maxrss) * 1024;
  usage.cpuSeconds = static_cast<double>(run.usage.ru_utime.tv_sec + run.usage.ru_stime.tv_sec) +
                     static_cast<double>(run.usage.ru_utime.tv_usec + run.usage.ru_stime.tv_usec) / 1e6;

  // The parent's own reasons are tested first: a child it killed ends by SIGKILL and would
  // otherwise be reported as a damaged file.
  if (run.cancelled)
    throw zarodido::CancellationError();
  if (run.timedOut || (WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGXCPU))
    throw MCPToolError(tooLong);
  if (run.overflow)
    throw MCPToolError(tooLarge);
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0)
    throw MCPToolError(damaged);
  // The reply's first line is its JSON header; the text follows it byte for byte.
  const std::size_t headerEnd = run.output.find('\n');
  if (headerEnd == std::string::npos)
    throw MCPToolError(damaged);
  const std::optional<json::Value> reply =
      JSON::object(std::string_view(run.output).substr(0, headerEnd));
  if (!reply)
    throw MCPToolError(damaged);
  // The child's own figure replaces the one from wait4. A crash answer carries no peak, so the
  // earlier figure then stays.
  if (const auto peak = reply->find("peak"); peak != reply->end() && peak->is_number_integer())
    usage.peakResidentBytes = peak->get<int64_t>();
  if (const auto error = reply->find("error"); error != reply->end() && error->is_string())
    throw MCPToolError(error->get<std::string>());
  // The announced length must match what arrived: in an output of 100 bytes whose newline is at
  // index 39, textBytes must be 60. This catches an answer that was cut short.
  const auto format = reply->find("format");
  const auto textBytes = reply->find("textBytes");
  if (format == reply->end() || !format->is_string() || textBytes == reply->end() ||
      !textBytes->is_number_unsigned() ||
      textBytes->get<uint64_t>() != run.output.size() - headerEnd - 1)
    throw MCPToolError(damaged);
  MCPAttachmentText result;
  // A format missing from this list is refused as damaged, so a new MCPAttachmentFormat must be
  // added here before the child may answer with it.
  bool known = false;
  for (const MCPAttachmentFormat candidate :
       {MCPAttachmentFormat::pdf, MCPAttachmentFormat::xlsx, MCPAttachmentFormat::docx,
        MCPAttachmentFormat::text, MCPAttachmentFormat::html, MCPAttachmentFormat::csv})
    if (toString(candidate) == format->get<std::string>()) {
      result.format = candidate;
      known = true;
    }
  if (!known)
    throw MCPToolError(damaged);
  if (const auto note = reply->find("note"); note != reply->end() && note->is_string())
    result.note = note->get<std::string>();
  // Removing the header in place and moving the string avoids a second copy of a possibly large
  // text.
  run.output.erase(0, headerEnd + 1);
  result.text = std::move(run.output);
  if (!zarodido::text::isValidUTF8(result.text))
    throw MCPToolError(damaged);
  return result;
}

// Returns 2 for a request it cannot use or a file shorter than announced, and 3 when the answer
// cannot be written. An extraction that fails with a message still returns 0, because the parent
// reads the message from the reply.
int MCPExtractionProcess::serve(int in, int out, const volatile sig_atomic_t* allocationFailed) {
  const std::optional<std::string> line = readLine(in, maxRequestLine);
  const std::optional<json::Value> request = line ? JSON::object(*line) : std::nullopt;
  if (!request)
    return 2;
  // A missing or wrongly typed number counts as 0, which for "memory" and "cpu" means that the
  // limit is not set.
  const auto number = [&](const char* key) -> uint64_t {
    const auto found = request->find(key);
    return found != request->end() && found->is_number_unsigned() ? found->get<uint64_t>() : 0;
  };
  const auto text = [&](const char* key) -> std::string {
    const auto found = request->find(key);
    return found != request->end() && found->is_string() ? found->get<std::string>()
                                                         : std::string();
  };
  const uint64_t size = number("size");
  if (size > static_cast<uint64_t>(MCPAttachmentReader::maxFileBytes))
    return 2;
  // The limits go on before the first byte of the file is read. The memory is counted above what
  // the program maps when it starts (its libraries, their tables).
  if (limitAddressSpace && number("memory") > 0)
    setLimit(RLIMIT_AS, static_cast<rlim_t>(ownStatusBytes("VmSize:")) + number("memory"));
  if (number("cpu") > 0) {
    // The soft limit raises SIGXCPU, which the parent reports as taking too long; the hard limit
    // one second later ends a child that survives it.
    const rlimit cpu{number("cpu"), number("cpu") + 1};
    (void)::setrlimit(RLIMIT_CPU, &cpu);
  }
  // Only when answering on standard output, since answerCrash writes there. The answer is built
  // before the handlers are installed, because a handler must not allocate.
  if (out == STDOUT_FILENO && allocationFailed != nullptr) {
    crashAnswer = JSON::data(json::Value{{"error", outOfMemory}}) + "\n";
    allocationFailedFlag = allocationFailed;
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS})
      ::signal(signal, answerCrash);
  }
  // A file size limit of 0 stops the child from writing data to regular files but doesn't affect
  // the pipe that carries the answer.
  setLimit(RLIMIT_FSIZE, 0);
  setLimit(RLIMIT_CORE, 0);
  setLimit(RLIMIT_NPROC, 0);

  json::Value reply;
  std::string textOut;
  try {
    std::string bytes = readUpTo(in, static_cast<std::size_t>(size));
    if (bytes.size() != size)
      return 2;
    MCPAttachmentText extracted = MCPAttachmentReader::extract(bytes, text("name"), text("type"));
    // Swapping gives the file's memory back, which clear() need not do, so it is free before the
    // text is checked and perhaps repaired under the memory limit.
    std::string().swap(bytes);
    reply = json::Value{{"format", toString(extracted.format)}};
    if (extracted.note)
      reply["note"] = *extracted.note;
    // The text goes out as it is after the header, not as a JSON string: a text of tens of
    // megabytes is then copied once instead of encoded here and parsed there byte by byte.
    textOut = std::move(extracted.text);
    if (!zarodido::text::isValidUTF8(textOut))
      textOut = zarodido::text::repairedUTF8(textOut);
    // Measured after the repair, which can change the length; the parent compares it with the
    // bytes it received.
    reply["textBytes"] = textOut.size();
  } catch (const MCPToolError& error) {
    reply = json::Value{{"error", error.message()}};
    // An error reply carries no text after its header line.
    textOut.clear();
  } catch (const std::bad_alloc&) {
    // The memory limit: named as such, whatever the size of the text would have been.
    std::string().swap(textOut);
    reply = json::Value{{"error", outOfMemory}};
  }
  reply["peak"] = ownPeakResidentBytes();
  const std::string header = JSON::data(reply) + "\n";
  // The header must go first, and the text is not attempted if that write fails.
  return writeFully(out, header) && writeFully(out, textOut) ? 0 : 3;
}

} // namespace mcpkit
