#include "pieces/piece_engine.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>

#include "base/descriptor.h"
#include "base/io_failure.h"
#include "pool/ordered_tasks.h"

namespace dialsift {

namespace {

constexpr std::size_t kAlignment = 64;
// Room before a piece's bytes for the start of the line the piece before left unfinished (a
// stream's), and after them for the rest of the line that runs on past the piece (a file's).
constexpr std::size_t kCarryRoom = (kShortTextMax + kAlignment - 1) / kAlignment * kAlignment;

// Whether a read of `fd` would return at once.
bool Ready(int fd) {
  pollfd watch{fd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&watch, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

struct FreeStorage {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

// Where each piece of a run starts: every piece's line count and first line end, told as soon
// as it is read, summed in list order. A search that needs its piece's start waits for the
// reads of the pieces before it, never for their searches; those pieces were begun before it
// (the calling thread runs the oldest itself), so the wait ends, or the run ends it (a piece
// whose read threw, out of memory, is never counted).
class PieceLedger {
 public:
  // A run begins with at most `in_flight` pieces claimed and not handed on.
  void Begin(std::size_t in_flight) {
    const std::lock_guard lock(mutex_);
    entries_.assign(in_flight + 1, Entry{});
    known_ = 0;
    next_ = PieceStart{};
    ended_ = false;
  }

  void Count(std::uint64_t piece, std::uint64_t lines, std::optional<LineEnd> first_end) {
    const std::lock_guard lock(mutex_);
    Entry& entry = entries_[piece % entries_.size()];
    entry = Entry{true, lines, first_end, {}};
    bool moved = false;
    for (;;) {
      Entry& next = entries_[known_ % entries_.size()];
      if (!next.counted) break;
      next.start = next_;
      if (!next.start.line_end) next.start.line_end = next.first_end;
      next_.first_line += next.lines;
      next_.line_end = next.start.line_end;
      next.counted = false;
      ++known_;
      moved = true;
    }
    if (moved) known_more_.notify_all();
  }

  std::optional<PieceStart> StartOf(std::uint64_t piece) {
    std::unique_lock lock(mutex_);
    known_more_.wait(lock, [&] { return known_ > piece || ended_; });
    if (known_ <= piece) return std::nullopt;
    // Its entry is not reused before the piece is handed on: more than the pieces in flight.
    return entries_[piece % entries_.size()].start;
  }

  // The run ends: nobody waits any longer.
  void End() {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    known_more_.notify_all();
  }

 private:
  struct Entry {
    bool counted = false;
    std::uint64_t lines = 0;
    std::optional<LineEnd> first_end;
    PieceStart start;  // once every piece before it is counted
  };
  std::mutex mutex_;
  std::condition_variable known_more_;
  std::vector<Entry> entries_;  // by piece number, round
  std::uint64_t known_ = 0;     // the pieces before it are counted, and their starts known
  PieceStart next_;             // where piece known_ starts
  bool ended_ = false;
};

namespace {

// Ends the ledger's waits when a run ends, before its tasks are stopped.
class LedgerRun {
 public:
  LedgerRun(PieceLedger& ledger, std::size_t in_flight) : ledger_(ledger) {
    ledger_.Begin(in_flight);
  }
  ~LedgerRun() { ledger_.End(); }
  LedgerRun(const LedgerRun&) = delete;
  LedgerRun& operator=(const LedgerRun&) = delete;

 private:
  PieceLedger& ledger_;
};

}  // namespace

std::optional<PieceStart> PieceOutput::Start() const {
  if (ledger_ == nullptr) return std::nullopt;
  return ledger_->StartOf(piece_);
}

void PieceOutput::ClearFormatted() {
  formatted_.clear();
  formatted_whole_ = false;
}

void PieceOutput::Add(std::string_view line, std::uint64_t line_in_piece, int group) {
  if (line.size() > kShortTextMax) line = line.substr(0, kShortTextMax);
  hits_.push_back(Hit{bytes_.size(), line.size(), line_in_piece, group});
  bytes_.append(line);
}

void PieceOutput::Clear() {
  bytes_.clear();
  hits_.clear();
  ClearFormatted();
}

void PieceOutput::AddFormatted(std::uint64_t line_in_piece, int group) {
  hits_.push_back(Hit{formatted_.size(), 0, line_in_piece, group});
}

void PieceOutput::DropLinesFrom(std::uint64_t line_in_piece) {
  const auto from = std::find_if(hits_.begin(), hits_.end(),
                                 [&](const Hit& hit) { return hit.line >= line_in_piece; });
  if (formatted_whole_ && from != hits_.end()) {
    // The lines come in order: the bytes from the first dropped on go with them.
    formatted_.resize(from->offset);
  }
  std::erase_if(hits_, [&](const Hit& hit) { return hit.line >= line_in_piece; });
}

// One piece on its way: its bytes, what was read of it, and what the search made of it.
struct PieceEngine::Slot {
  explicit Slot(std::size_t piece_size)
      // aligned_alloc takes only whole multiples of the alignment.
      : storage(static_cast<char*>(
            std::aligned_alloc(kAlignment, kCarryRoom + Rounded(piece_size) + kCarryRoom))) {
    if (!storage) throw std::bad_alloc();
    area = storage.get() + kCarryRoom;
  }

  static std::size_t Rounded(std::size_t size) {
    return (size + kAlignment - 1) / kAlignment * kAlignment;
  }

  // Reads the piece at `offset` of the regular file `fd` and frames the lines that begin in
  // it, on whichever thread takes it: the byte before says whether a line begins at its
  // start, and the line that begins in it and runs past its end is read on, to its end or
  // its 255th byte. A failure is kept, to be raised once the lines before it are handed on.
  void ReadAt(int fd, const std::string& name, std::size_t piece_size) {
    Reset();
    bytes_read = offset;
    LineFraming framing;
    if (offset > 0) {
      char before = 0;
      const ssize_t n = PreadFull(fd, &before, 1, static_cast<off_t>(offset - 1));
      if (n <= 0) {
        EndAtStart(n < 0 ? std::optional(MakeIoFailure(errno, "read from", name)) : std::nullopt);
        return;
      }
      framing = LineFraming::After(before);
    }
    const ssize_t n = PreadFull(fd, area, piece_size, static_cast<off_t>(offset));
    if (n < 0) {
      EndAtStart(MakeIoFailure(errno, "read from", name));
      return;
    }
    const auto length = static_cast<std::size_t>(n);
    bytes_read = offset + length;
    at_end = length < piece_size;
    const char* end = area + length;
    if (const void* z = std::memchr(area, kCtrlZ, length)) {
      end = static_cast<const char*>(z);
      ends_list = true;
    }
    NoteFirstLineEnd(area, end);
    const LineFraming::Framed own = framing.Frame(area, end, at_end || ends_list);
    block = own.lines;
    if (at_end || ends_list || framing.Skipping() || own.pending == end) return;
    const auto begun = static_cast<std::size_t>(end - own.pending);
    if (begun >= kShortTextMax) {
      // A line after the last line end, cut within the piece.
      block.end = framing.Frame(own.pending, end, false).lines.end;
      return;
    }
    // The line that begins here and runs on into the next piece.
    const std::size_t wanted = kShortTextMax - begun;
    const ssize_t m = PreadFull(fd, area + length, wanted, static_cast<off_t>(bytes_read));
    if (m < 0) {
      // The line is not given, as one thread whose read failed there would not give it.
      failure = MakeIoFailure(errno, "read from", name);
      return;
    }
    const char* rest_end = end + m;
    const char* const e = SieveWalk(kLineEndsOrCtrlZ, end, rest_end).Next();
    bool text_ends = static_cast<std::size_t>(m) < wanted;
    if (e != nullptr && *e == kCtrlZ) {
      rest_end = e;
      text_ends = true;
    } else if (e != nullptr) {
      rest_end = e + 1;
      text_ends = false;
    }
    // A line without an end in the rest of the file is its last: nothing follows.
    at_end = e == nullptr && text_ends;
    const LineFraming::Framed line = framing.Frame(own.pending, rest_end, text_ends);
    if (block.begin == block.end) block.begin = line.lines.begin;
    block.end = line.lines.end;
    runs_on = true;
  }

  // Counts the lines read and tells `ledger`, before the search, so that the pieces after it
  // learn where they start as early as can be.
  void Count(PieceLedger& ledger) {
    lines = CountLines(block.begin, block.end);
    output.ledger_ = &ledger;
    output.piece_ = number;
    ledger.Count(number, lines, first_end);
  }

  // The search of a piece's lines, on whichever thread takes it.
  void Search() {
    output.Clear();
    error = nullptr;
    try {
      (*search)(block, output);
    } catch (...) {
      error = std::current_exception();
    }
  }

  // The list's first line end, if [begin, end) holds it.
  void NoteFirstLineEnd(const char* begin, const char* end) {
    if (const char* e = FindLineEnd(begin, end); e != end) {
      first_end = *e == '\n' ? LineEnd::kLf : LineEnd::kCrLf;
    }
  }

  // The piece ends before its first line: it failed there, or the file ends before it.
  void EndAtStart(std::optional<IoFailure> why) {
    failure = std::move(why);
    failed_at_start = failure.has_value();
    at_end = !failed_at_start;
  }

  // The piece after this one could not be read from its start: the line that runs on into it
  // is not given, as one thread whose read failed there would not give it.
  void DropLineRunningOn() {
    if (!runs_on || lines == 0) return;
    --lines;
    output.DropLinesFrom(lines);
    runs_on = false;
  }

  void Reset() {
    block = {area, area};
    at_end = ends_list = runs_on = failed_at_start = false;
    failure.reset();
    first_end.reset();
  }

  std::unique_ptr<char, FreeStorage> storage;
  char* area;  // the bytes read, between kCarryRoom before and after
  // Set by the reader.
  const PieceSearch* search = nullptr;
  std::uint64_t number = 0;  // of the piece in the run, from 0
  std::uint64_t offset = 0;  // of the piece in a regular file
  LineBlock block;
  bool at_end = false;           // the list ends in this piece
  bool ends_list = false;        // a Ctrl-Z ends the list here
  bool runs_on = false;          // its last line was read on past the piece's end
  bool failed_at_start = false;  // nothing of it could be read
  std::uint64_t bytes_read = 0;  // of the list, through this piece
  std::optional<IoFailure> failure;
  // Set by the search.
  PieceOutput output;
  std::uint64_t lines = 0;
  std::optional<LineEnd> first_end;
  std::exception_ptr error;
  bool queued = false;  // searched by a task of the pool
};

// Reads a stream (a pipe, a FIFO) piece after piece, in order, carrying each piece's
// unfinished last line into the next.
struct PieceEngine::Reader {
  Reader(int descriptor, const std::string& list_name, const ReadBefore& read_before)
      : fd(descriptor), name(list_name), before(read_before) {}

  // Reads the next piece into `slot` and frames its lines. A failure is kept in the piece,
  // to be raised when the lines before it are handed on.
  void Read(Slot& slot, std::size_t piece_size) {
    const std::size_t carry = carry_length;
    std::memcpy(slot.area - carry, carry_bytes, carry);
    slot.Reset();
    std::size_t length = 0;
    if (HoldsBefore()) {
      length = TakeBefore(slot, piece_size);
    } else {
      length = ReadAhead(slot, piece_size);
    }
    bytes_read += length;
    slot.bytes_read = bytes_read;
    const char* const begin = slot.area - carry;
    const char* const read_end = slot.area + length;
    slot.NoteFirstLineEnd(slot.area, read_end);
    if (slot.failure && length == 0) {
      // Nothing new: the carried line is not given, as one thread would not give it either.
      slot.block = {begin, begin};
    } else {
      const LineFraming::Framed f = framing.Frame(begin, read_end, slot.at_end);
      slot.block = f.lines;
      carry_length = std::min(static_cast<std::size_t>(read_end - f.pending), kShortTextMax);
      std::memcpy(carry_bytes, f.pending, carry_length);
    }
    done = slot.at_end || slot.failure.has_value();
  }

  // Whether bytes read before are still to be taken: no read waits for them.
  bool HoldsBefore() const { return before_used < before.bytes.size() || before.ends_list; }

  // The next piece of what was read before; the reads go on from its end.
  std::size_t TakeBefore(Slot& slot, std::size_t piece_size) {
    const std::size_t length = std::min(piece_size, before.bytes.size() - before_used);
    std::memcpy(slot.area, before.bytes.data() + before_used, length);
    before_used += length;
    slot.at_end = before.ends_list && before_used == before.bytes.size();
    return length;
  }

  // Fills the piece while reads return at once; a read that would wait ends it, so that what
  // was read is searched and handed on before the wait.
  std::size_t ReadAhead(Slot& slot, std::size_t piece_size) {
    std::size_t length = 0;
    for (;;) {
      const ssize_t n = ReadSome(fd, slot.area + length, piece_size - length);
      if (n < 0) {
        slot.failure = MakeIoFailure(errno, "read from", name);
        return length;
      }
      if (n == 0) {
        slot.at_end = true;
        return length;
      }
      const char* const fresh = slot.area + length;
      if (const void* z = std::memchr(fresh, kCtrlZ, static_cast<std::size_t>(n))) {
        length += static_cast<std::size_t>(static_cast<const char*>(z) - fresh);
        slot.at_end = true;
        return length;
      }
      length += static_cast<std::size_t>(n);
      if (length == piece_size || !Ready(fd)) return length;
    }
  }

  int fd;
  const std::string& name;
  const ReadBefore& before;
  std::size_t before_used = 0;
  std::uint64_t bytes_read = 0;
  bool done = false;  // nothing more is to be read
  LineFraming framing;
  char carry_bytes[kCarryRoom] = {};
  std::size_t carry_length = 0;
};

PieceEngine::PieceEngine(const PieceSettings& settings)
    : PieceEngine(settings, WorkerPool::OfProcess()) {}

PieceEngine::PieceEngine(const PieceSettings& settings, WorkerPool& pool)
    : settings_(settings), pool_(pool), ledger_(std::make_unique<PieceLedger>()) {
  // More threads than the pool runs would only hold more pieces in flight.
  if (settings_.threads == 0 || settings_.threads > pool_.MaxThreads()) {
    settings_.threads = pool_.MaxThreads();
  }
  if (settings_.piece_size == 0) settings_.piece_size = 1;
  if (settings_.in_flight == 0) settings_.in_flight = settings_.threads + 2;
}

PieceEngine::~PieceEngine() = default;

unsigned PieceEngine::StartedThreads() const { return pool_.Started(); }

// Buffers that cannot be had are met as fewer pieces in flight, down to one.
std::size_t PieceEngine::EnsureSlots(std::size_t count) {
  try {
    while (slots_.size() < count) slots_.push_back(std::make_unique<Slot>(settings_.piece_size));
  } catch (const std::bad_alloc&) {
    if (slots_.empty()) throw;
  }
  return std::min(count, slots_.size());
}

bool PieceEngine::HandOn(Slot& slot, const PieceDeliver& deliver) {
  if (slot.error) std::rethrow_exception(slot.error);
  if (!line_end_) line_end_ = slot.first_end;
  const PieceDone piece{lines_handed_ + 1, slot.lines, slot.output, line_end_, slot.bytes_read};
  const bool go_on = deliver(piece);
  lines_handed_ += slot.lines;
  if (!go_on) return false;
  if (slot.failure) throw *slot.failure;
  return !slot.at_end && !slot.ends_list;
}

void PieceEngine::Run(int fd, const std::string& name, const PieceSearch& search,
                      const PieceDeliver& deliver, const ReadBefore& before) {
  lines_handed_ = 0;
  line_end_.reset();
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Read at offsets, from the first byte: what was read before is read again.
    RunFile(fd, name, static_cast<std::uint64_t>(st.st_size), search, deliver);
  } else {
    RunStream(fd, name, search, deliver, before);
  }
}

void PieceEngine::RunFile(int fd, const std::string& name, std::uint64_t size,
                          const PieceSearch& search, const PieceDeliver& deliver) {
  const bool threaded = settings_.threads >= kLeastSearchThreads && size >= settings_.threshold;
  const std::size_t piece_size = settings_.piece_size;
  // Alone, the calling thread still holds two pieces: one whose last line runs on waits for
  // the next to be read.
  std::vector<Slot*> free_slots;
  const std::size_t slot_count = EnsureSlots(threaded ? settings_.in_flight : 2);
  for (std::size_t i = 0; i < slot_count; ++i) free_slots.push_back(slots_[i].get());

  // The pieces claimed and not yet handed on, oldest first, each a task of the pool when
  // threaded; however the run ends, the tasks end before it returns.
  std::deque<Slot*> flight;
  OrderedTasks<NoChunk> tasks(pool_, settings_.in_flight, 0);
  const LedgerRun ledger_run(*ledger_, slot_count);
  PieceLedger& ledger = *ledger_;
  std::uint64_t next = 0;
  std::uint64_t pieces = 0;
  // Claimed up to here; past it only while the file is seen to grow. An empty file has one
  // piece, which finds its end.
  std::uint64_t claim_end = std::max<std::uint64_t>(size, 1);
  Slot* held = nullptr;  // taken, its last line waiting on the next piece's start
  for (;;) {
    while (!free_slots.empty() && next < claim_end) {
      Slot* const slot = free_slots.back();
      free_slots.pop_back();
      slot->offset = next;
      slot->number = pieces++;
      slot->search = &search;
      slot->queued = threaded;
      next += piece_size;
      flight.push_back(slot);
      if (threaded) {
        tasks.Submit([slot, fd, &name, piece_size, &ledger](OrderedTasks<NoChunk>::Out&) {
          slot->ReadAt(fd, name, piece_size);
          slot->Count(ledger);
          slot->Search();
        });
      }
    }
    if (flight.empty() && held != nullptr) {
      // No buffer left for the next piece: the held one goes on as it is.
      Slot* const alone = held;
      held = nullptr;
      if (!HandOn(*alone, deliver)) return;
      free_slots.push_back(alone);
      continue;
    }
    if (flight.empty()) return;
    Slot* const slot = flight.front();
    flight.pop_front();
    if (slot->queued) {
      tasks.TakeFront([](NoChunk&) {});
    } else {
      slot->ReadAt(fd, name, piece_size);
      slot->Count(ledger);
      slot->Search();
    }
    if (held != nullptr) {
      if (slot->failed_at_start) held->DropLineRunningOn();
      Slot* const before = held;
      held = nullptr;
      if (!HandOn(*before, deliver)) return;
      free_slots.push_back(before);
    }
    const bool last = slot->at_end || slot->ends_list || slot->failure || slot->error;
    if (!last) claim_end = std::max(claim_end, slot->offset + piece_size + 1);
    if (!last && slot->runs_on) {
      held = slot;
      continue;
    }
    if (!HandOn(*slot, deliver)) return;
    free_slots.push_back(slot);
  }
}

void PieceEngine::RunStream(int fd, const std::string& name, const PieceSearch& search,
                            const PieceDeliver& deliver, const ReadBefore& before) {
  Reader reader(fd, name, before);
  const bool may_thread = settings_.threads >= kLeastSearchThreads;
  bool threaded = false;
  std::vector<Slot*> free_slots;
  const auto add_slots = [&](std::size_t from, std::size_t to) {
    to = EnsureSlots(to);
    for (std::size_t i = from; i < to; ++i) free_slots.push_back(slots_[i].get());
  };
  add_slots(0, 1);

  // The pieces read and not yet handed on, oldest first, each a task of the pool when
  // threaded; however the run ends, the tasks end before it returns.
  std::deque<Slot*> flight;
  OrderedTasks<NoChunk> tasks(pool_, settings_.in_flight, 0);
  const LedgerRun ledger_run(*ledger_, std::max<std::size_t>(settings_.in_flight, 1));
  std::uint64_t pieces = 0;
  const auto hand_on_front = [&] {
    Slot* const slot = flight.front();
    flight.pop_front();
    if (slot->queued) tasks.TakeFront([](NoChunk&) {});
    if (!HandOn(*slot, deliver)) return false;
    free_slots.push_back(slot);
    return true;
  };

  for (;;) {
    while (!flight.empty() && (!flight.front()->queued || tasks.FrontDone())) {
      if (!hand_on_front()) return;
    }
    // A read that may wait comes only once everything read before it is handed on.
    const bool can_read = !reader.done && !free_slots.empty() &&
                          (reader.HoldsBefore() || flight.empty() || Ready(fd));
    if (can_read) {
      if (!threaded && may_thread && reader.bytes_read >= settings_.threshold) {
        threaded = true;
        add_slots(1, settings_.in_flight);
      }
      Slot* const slot = free_slots.back();
      free_slots.pop_back();
      reader.Read(*slot, settings_.piece_size);
      slot->number = pieces++;
      slot->Count(*ledger_);
      slot->search = &search;
      slot->queued = threaded;
      flight.push_back(slot);
      if (threaded) {
        tasks.Submit([slot](OrderedTasks<NoChunk>::Out&) { slot->Search(); });
      } else {
        slot->Search();
      }
      continue;
    }
    if (flight.empty()) return;
    if (!hand_on_front()) return;
  }
}

}  // namespace dialsift
