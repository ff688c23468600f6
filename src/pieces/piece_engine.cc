#include "pieces/piece_engine.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <optional>

#include "base/io_failure.h"
#include "pool/ordered_tasks.h"

namespace dialsift {

namespace {

constexpr std::size_t kAlignment = 64;
// Room before a piece's bytes for the start of the line the piece before left unfinished.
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

void PieceOutput::Add(std::string_view line, std::uint64_t line_in_piece, int group) {
  if (line.size() > kShortTextMax) line = line.substr(0, kShortTextMax);
  hits_.push_back(Hit{bytes_.size(), line.size(), line_in_piece, group});
  bytes_.append(line);
}

void PieceOutput::Clear() {
  bytes_.clear();
  hits_.clear();
}

// One piece on its way: its bytes, what the reader found, and what the search made of it.
struct PieceEngine::Slot {
  explicit Slot(std::size_t piece_size)
      // aligned_alloc takes only whole multiples of the alignment.
      : storage(static_cast<char*>(std::aligned_alloc(
            kAlignment, kCarryRoom + (piece_size + kAlignment - 1) / kAlignment * kAlignment))) {
    if (!storage) throw std::bad_alloc();
    area = storage.get() + kCarryRoom;
  }

  // The search of a piece, on whichever thread takes it.
  void Search() {
    output.Clear();
    error = nullptr;
    ends_list = false;
    first_end.reset();
    const char* read_end = area + length;
    if (look_for_ctrl_z) {
      if (const void* z = std::memchr(area, kCtrlZ, length)) {
        read_end = static_cast<const char*>(z);
        LineFraming framing = framing_in;
        block = framing.Frame(area - carry, read_end, true).lines;
        ends_list = true;
      }
    }
    if (const char* e = FindLineEnd(area, read_end); e != read_end) {
      first_end = *e == '\n' ? LineEnd::kLf : LineEnd::kCrLf;
    }
    try {
      (*search)(block, output);
    } catch (...) {
      error = std::current_exception();
    }
    lines = CountLines(block.begin, block.end);
  }

  std::unique_ptr<char, FreeStorage> storage;
  char* area;  // the bytes read, after kCarryRoom for the line carried in
  // Set by the reader.
  const PieceSearch* search = nullptr;
  std::size_t carry = 0;   // bytes before `area` carried from the piece before
  std::size_t length = 0;  // bytes read into `area`
  LineFraming framing_in;  // as the lines stood before this piece
  LineBlock block;
  bool at_end = false;           // the list ends in this piece
  bool look_for_ctrl_z = false;  // the reader left the Ctrl-Z to the search
  std::uint64_t bytes_read = 0;  // of the list, through this piece
  std::optional<IoFailure> failure;
  // Set by the search.
  PieceOutput output;
  std::uint64_t lines = 0;
  std::optional<LineEnd> first_end;
  bool ends_list = false;  // a Ctrl-Z ends the list here
  std::exception_ptr error;
  bool queued = false;  // searched by a task of the pool
};

// Reads a list piece after piece, carrying each piece's unfinished last line into the next.
struct PieceEngine::Reader {
  Reader(int descriptor, const std::string& list_name, const ReadBefore& read_before)
      : fd(descriptor), name(list_name), before(read_before) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      seekable = true;
      size = static_cast<std::uint64_t>(st.st_size);
    }
  }

  // Reads the next piece into `slot` and frames its lines. A failure is kept in the piece,
  // to be raised when the lines before it are handed on.
  void Read(Slot& slot, std::size_t piece_size) {
    slot.carry = carry_length;
    std::memcpy(slot.area - carry_length, carry, carry_length);
    slot.framing_in = framing;
    slot.length = 0;
    slot.at_end = false;
    slot.look_for_ctrl_z = seekable;
    slot.failure.reset();
    if (HoldsBefore()) {
      TakeBefore(slot, piece_size);
    } else if (seekable) {
      ReadAt(slot, piece_size);
    } else {
      ReadAhead(slot, piece_size);
    }
    bytes_read += slot.length;
    slot.bytes_read = bytes_read;
    const char* const begin = slot.area - slot.carry;
    const char* const read_end = slot.area + slot.length;
    if (slot.failure && slot.length == 0) {
      // Nothing new: the carried line is not given, as one thread would not give it either.
      slot.block = {begin, begin};
    } else {
      const LineFraming::Framed f = framing.Frame(begin, read_end, slot.at_end);
      slot.block = f.lines;
      carry_length = std::min(static_cast<std::size_t>(read_end - f.pending), kShortTextMax);
      std::memcpy(carry, f.pending, carry_length);
    }
    done = slot.at_end || slot.failure.has_value();
  }

  // Whether bytes read before are still to be taken: no read waits for them.
  bool HoldsBefore() const { return before_used < before.bytes.size() || before.ends_list; }

  // The next piece of what was read before; the reads go on from its end.
  void TakeBefore(Slot& slot, std::size_t piece_size) {
    slot.length = std::min(piece_size, before.bytes.size() - before_used);
    std::memcpy(slot.area, before.bytes.data() + before_used, slot.length);
    before_used += slot.length;
    offset += slot.length;
    slot.at_end = before.ends_list && before_used == before.bytes.size();
  }

  void ReadAt(Slot& slot, std::size_t piece_size) {
    ssize_t n;
    do {
      n = ::pread(fd, slot.area, piece_size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      slot.failure = MakeIoFailure(errno, "read from", name);
      return;
    }
    slot.length = static_cast<std::size_t>(n);
    offset += slot.length;
    slot.at_end = n == 0;
  }

  // Fills the piece while reads return at once; a read that would wait ends it, so that what
  // was read is searched and handed on before the wait.
  void ReadAhead(Slot& slot, std::size_t piece_size) {
    for (;;) {
      ssize_t n;
      do {
        n = ::read(fd, slot.area + slot.length, piece_size - slot.length);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        slot.failure = MakeIoFailure(errno, "read from", name);
        return;
      }
      if (n == 0) {
        slot.at_end = true;
        return;
      }
      const char* const fresh = slot.area + slot.length;
      if (const void* z = std::memchr(fresh, kCtrlZ, static_cast<std::size_t>(n))) {
        slot.length += static_cast<std::size_t>(static_cast<const char*>(z) - fresh);
        slot.at_end = true;
        return;
      }
      slot.length += static_cast<std::size_t>(n);
      if (slot.length == piece_size || !Ready(fd)) return;
    }
  }

  int fd;
  const std::string& name;
  const ReadBefore& before;
  std::size_t before_used = 0;
  bool seekable = false;
  std::uint64_t size = 0;  // of a file that can seek
  std::uint64_t offset = 0;
  std::uint64_t bytes_read = 0;
  bool done = false;  // nothing more is to be read
  LineFraming framing;
  char carry[kCarryRoom] = {};
  std::size_t carry_length = 0;
};

PieceEngine::PieceEngine(const PieceSettings& settings)
    : PieceEngine(settings, WorkerPool::OfProcess()) {}

PieceEngine::PieceEngine(const PieceSettings& settings, WorkerPool& pool)
    : settings_(settings), pool_(pool) {
  if (settings_.threads == 0) settings_.threads = pool_.MaxThreads();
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
  Reader reader(fd, name, before);
  lines_handed_ = 0;
  line_end_.reset();
  const bool may_thread = settings_.threads > 1;
  bool threaded = may_thread && reader.seekable && reader.size >= settings_.threshold;
  std::vector<Slot*> free_slots;
  const auto add_slots = [&](std::size_t from, std::size_t to) {
    to = EnsureSlots(to);
    for (std::size_t i = from; i < to; ++i) free_slots.push_back(slots_[i].get());
  };
  add_slots(0, threaded ? settings_.in_flight : 1);

  // The pieces read and not yet handed on, oldest first, each a task of the pool when
  // threaded; however the run ends, the tasks end before it returns.
  std::deque<Slot*> flight;
  OrderedTasks<NoChunk> tasks(pool_, settings_.in_flight, 0);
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
                          (reader.seekable || reader.HoldsBefore() || flight.empty() || Ready(fd));
    if (can_read) {
      if (!threaded && may_thread && !reader.seekable && reader.bytes_read >= settings_.threshold) {
        threaded = true;
        add_slots(1, settings_.in_flight);
      }
      Slot* const slot = free_slots.back();
      free_slots.pop_back();
      reader.Read(*slot, settings_.piece_size);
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
