#include "base/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "base/exit_status.h"
#include "base/interrupt.h"
#include "base/io_failure.h"

namespace dialsift {

namespace {

// Bytes gathered before they go to a file written through.
constexpr std::size_t kWriteChunk = std::size_t{64} * 1024;

// Write-only: a FIFO opened for reading too would take the bytes into its own buffer and
// throw them away at the close when no reader came.
int OpenForWriting(const std::string& name, int flags) {
  int fd;
  while ((fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | flags)) < 0 && errno == EINTR) {
  }
  return fd;
}

}  // namespace

ResultPlan PlanResult(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return {ResultWay::kReplace, 0};
    if (S_ISDIR(st.st_mode)) return {ResultWay::kCannotCreate, EISDIR};
    // Replacing /dev/null, or a FIFO another program reads, would break what the user set up.
    return {ResultWay::kWriteThrough, 0, S_ISFIFO(st.st_mode)};
  }
  // Nothing there, or a link to nothing: the result is made new (at the link's target).
  if (errno == ENOENT) return {ResultWay::kReplace, 0};
  return {ResultWay::kCannotCreate, errno};
}

void RemoveEmptyResult(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return;
  // Nothing to tell whether the removal worked: an empty result is no loss either way.
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ::unlink(name.c_str());
}

ResultFile::ResultFile(std::string name) : name_(std::move(name)) {}

ResultFile::Created ResultFile::Create() {
  const ResultPlan plan = PlanResult(name_);
  int err = plan.error;
  switch (plan.way) {
    case ResultWay::kCannotCreate:
      break;
    case ResultWay::kWriteThrough:
      if (plan.fifo) {
        // Opened for writing alone, as the shell's "> fifo" is, so that its reader takes
        // every byte or the write fails; opened at the first write, so the search shows its
        // hits before it waits for a reader.
        fifo_ = true;
        return Created::kOk;
      }
      through_.Reset(OpenForWriting(name_, 0));
      if (through_.IsOpen()) return Created::kOk;
      err = errno;
      break;
    case ResultWay::kReplace:
      replacement_.emplace(name_, name_);
      err = replacement_->TryCreate();
      if (err == 0) return Created::kOk;
      replacement_.reset();
      break;
  }
  if (err == EROFS) return Created::kWriteProtected;
  create_error_ = err;
  return Created::kOk;
}

void ResultFile::ThrowNotOpen(int code, std::string_view operation) const {
  throw MakeIoFailure(code, create_error_ != 0 ? create_error_ : EBADF, operation, name_);
}

void ResultFile::SetLineEnd(std::string_view end) {
  if (line_end_set_) return;
  line_end_ = end;
  line_end_set_ = true;
  std::vector<std::string> waiting = std::move(waiting_);
  waiting_.clear();
  for (const std::string& line : waiting) WriteLine(line);
}

void ResultFile::ThrowUnlessOpen() const {
  if (!replacement_ && !through_.IsOpen() && !fifo_) {
    ThrowNotOpen(exit_status::kWriteNotOpen, "write to");
  }
}

void ResultFile::WriteLine(std::string_view line) {
  ThrowUnlessOpen();
  if (!line_end_set_) {
    waiting_.emplace_back(line);
    return;
  }
  if (replacement_) {
    replacement_->WriteLine(line, line_end_);
    return;
  }
  Put(line);
  Put(line_end_);
}

void ResultFile::WriteLines(std::string_view lines) {
  ThrowUnlessOpen();
  if (!line_end_set_) throw std::logic_error("result lines before their line end");
  if (replacement_) {
    replacement_->Write(lines);
    return;
  }
  Put(lines);
}

void ResultFile::Put(std::string_view bytes) {
  pending_.append(bytes);
  if (pending_.size() >= kWriteChunk) Flush();
}

void ResultFile::Flush() {
  if (!through_.IsOpen()) {
    through_.Reset(OpenForWriting(name_, 0));  // a FIFO: waits here for its reader
    if (!through_.IsOpen()) throw MakeIoFailure(errno, "open of", name_);
  }
  WriteAll(through_.Get(), pending_, name_);
  pending_.clear();
}

void ResultFile::CloseThrough() {
  if (const int err = through_.Close(); err != 0) throw MakeIoFailure(err, "close of", name_);
}

void ResultFile::Commit() {
  SetLineEnd("\r\n");
  if (replacement_) {
    replacement_->Commit(AtomicFile::Durability::kUnsynced, AtomicFile::Ending::kRunEnds);
    replacement_.reset();
  } else if (through_.IsOpen() || fifo_) {
    Flush();  // a failure leaves the descriptor to the destructor
    // Every byte is with the reader: from here the run ends as a finished one.
    HoldInterruptsToExit();
    CloseThrough();
  } else {
    ThrowNotOpen(exit_status::kCloseNotOpen, "close of");
  }
}

void ResultFile::RemoveEmpty() {
  if (replacement_) {
    replacement_.reset();  // the temporary removed
  } else if (fifo_ && !through_.IsOpen()) {
    // A reader already waiting gets its end of file, as from an empty "> fifo"; with none
    // there is nobody to wait for.
    through_.Reset(OpenForWriting(name_, O_NONBLOCK));
    if (through_.IsOpen()) CloseThrough();
  } else if (through_.IsOpen()) {
    CloseThrough();
  } else {
    ThrowNotOpen(exit_status::kCloseNotOpen, "close of");
  }
  RemoveEmptyResult(name_);
}

}  // namespace dialsift
