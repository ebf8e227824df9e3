#include "anaprep/record.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "anaprep/letter_key.h"
#include "support/core.h"
#include "support/strings.h"

namespace {

constexpr std::size_t kLongestLine = 1 << 17;  // and longer lines are never records
// Mapping a window costs two system calls, so mapped windows are larger.
constexpr std::size_t kMappedWindowBytes = 1 << 20;
constexpr std::size_t kReadWindowBytes = kLongestLine;

bool IsField(const char* field, const char* end) {
  return end - field >= 1 && end - field <= kMaxWordBytes && std::memchr(field, '\0', end - field) == nullptr;
}

// Finds the separator's comma in a line whose word starts at `word` and whose
// first run of non-white bytes ends at `runEnd`; null when the word would be
// empty or hold white space.
const char* FindSeparator(const char* word, const char* runEnd, const char* end) {
  // No space stands inside the run, so the first ", " of the line can only
  // close the run.
  if (runEnd < end && *runEnd == ' ' && runEnd > word && runEnd[-1] == ',') return runEnd - 1;
  if (memmem(runEnd, end - runEnd, ", ", 2) != nullptr) return nullptr;
  return static_cast<const char*>(std::memchr(word, ',', runEnd - word));
}

// Finds the first place in [from, end) where the key's bytes stand.
const char* FindKey(const char* from, const char* end, const char* key, int keyLength) {
#ifdef __SSE2__
  // Thirty-two places at a time: only where the key's first, middle and last
  // bytes all match are the others compared.
  std::size_t size = end - from;
  std::size_t place = 0;
  int middle = keyLength / 2;
  const __m128i first = _mm_set1_epi8(key[0]);
  const __m128i middleByte = _mm_set1_epi8(key[middle]);
  const __m128i last = _mm_set1_epi8(key[keyLength - 1]);
  auto candidatesAt = [&](std::size_t at) -> unsigned {
    auto matches = [&](int offset, __m128i byte) {
      return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + offset)), byte);
    };
    __m128i all =
        _mm_and_si128(_mm_and_si128(matches(0, first), matches(middle, middleByte)), matches(keyLength - 1, last));
    return _mm_movemask_epi8(all);
  };
  for (; place + keyLength + 31 <= size; place += 32) {
    for (unsigned candidates = candidatesAt(place) | candidatesAt(place + 16) << 16; candidates != 0;
         candidates &= candidates - 1) {
      const char* candidate = from + place + __builtin_ctz(candidates);
      if (std::memcmp(candidate, key, keyLength) == 0) return candidate;
    }
  }
  from += place;
#endif
  return static_cast<const char*>(memmem(from, end - from, key, keyLength));
}

// The dictionary as a series of windows of at most `capacity` bytes, each one
// beginning with the bytes that the one before left unfinished. A regular file
// is mapped window by window, so that nothing is copied and only one window is
// resident; anything else (a pipe, a folder) is read into one buffer.
struct Windows {
  std::FILE* file;
  const char* fileName;
  const char* begin;  // the current window
  const char* end;
  bool mapped;
  off_t offset;  // mapped: the file offset of the current window
  off_t fileSize;
  void* map;
  std::size_t mapLength;
  std::size_t capacity;
  char* buffer;  // read: `capacity` bytes
};

sigjmp_buf fileShrank;

void OnFileShrank(int) { siglongjmp(fileShrank, 1); }

void OpenWindows(Windows* windows, std::FILE* file, const char* fileName) {
  *windows = {file, fileName, nullptr, nullptr, false, 0, 0, nullptr, 0, 0, nullptr};
  struct stat info;
  int descriptor = fileno(file);
  windows->offset = std::ftell(file);
  windows->mapped = descriptor >= 0 && windows->offset >= 0 && fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
  windows->fileSize = windows->mapped ? info.st_size : 0;
  windows->capacity = windows->mapped ? kMappedWindowBytes : kReadWindowBytes;
  if (!windows->mapped) windows->buffer = static_cast<char*>(GetBlock(windows->capacity));
}

void Unmap(Windows* windows) {
  if (windows->map != nullptr) munmap(windows->map, windows->mapLength);
  windows->map = nullptr;
}

// Moves to the next window, whose first `carried` bytes are the last ones of
// the current window; false when no new bytes came, the window then holding
// the carried bytes alone. A read error is fatal.
bool NextWindow(Windows* windows, std::size_t carried, const char** begin, const char** end) {
  std::size_t fresh;
  if (windows->mapped) {
    windows->offset += (windows->end - windows->begin) - carried;
    Unmap(windows);
    off_t page = sysconf(_SC_PAGESIZE);
    off_t mapStart = windows->offset / page * page;
    std::size_t length = std::min<off_t>(windows->capacity, windows->fileSize - windows->offset);
    windows->mapLength = windows->offset - mapStart + length;
    if (length > 0) {
      windows->map =
          mmap(nullptr, windows->mapLength, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fileno(windows->file), mapStart);
      if (windows->map == MAP_FAILED) Error("cannot read %s: %s", windows->fileName, std::strerror(errno));
    }
    windows->begin = length == 0 ? nullptr : static_cast<const char*>(windows->map) + (windows->offset - mapStart);
    fresh = length - carried;
  } else {
    if (carried > 0) std::memmove(windows->buffer, windows->end - carried, carried);
    fresh = std::fread(windows->buffer + carried, 1, windows->capacity - carried, windows->file);
    if (fresh == 0 && std::ferror(windows->file)) {
      Error("cannot read %s: %s", windows->fileName, std::strerror(errno));
    }
    windows->begin = windows->buffer;
  }
  windows->end = windows->begin + carried + fresh;
  *begin = windows->begin;
  *end = windows->end;
  return fresh > 0;
}

void CloseWindows(Windows* windows) {
  Unmap(windows);
  FreeBlock(windows->buffer);
}

// Counts and reports the matching records among the complete lines of
// [begin, end); the last line may lack its line feed.
long MatchLines(const char* begin, const char* end, const char* key, int keyLength, void (*onMatch)(const char*, int)) {
  long matches = 0;
  const char* cursor = begin;
  // A matching line holds the key, so only lines around its hits are read.
  while (const char* hit = FindKey(cursor, end, key, keyLength)) {
    const char* lineStart = static_cast<const char*>(memrchr(cursor, '\n', hit - cursor));
    lineStart = lineStart == nullptr ? cursor : lineStart + 1;
    const char* lineEnd = static_cast<const char*>(std::memchr(hit, '\n', end - hit));
    if (lineEnd == nullptr) lineEnd = end;
    Record record;
    if (static_cast<std::size_t>(lineEnd - lineStart) < kLongestLine && ParseRecord(lineStart, lineEnd, &record) &&
        record.keyLength == keyLength && std::memcmp(record.key, key, keyLength) == 0) {
      onMatch(record.word, record.wordLength);
      matches++;
    }
    if (lineEnd == end) break;
    cursor = lineEnd + 1;
  }
  return matches;
}

}  // namespace

int FormatRecord(const char* word, int length, char* out) {
  std::memcpy(out, word, kWordReadableBytes);
  out[length] = ',';
  out[length + 1] = ' ';
  WriteLetterKey(word, length, out + length + 2);
  out[2 * length + 2] = '\n';
  return 2 * length + 3;
}

bool ParseRecord(const char* line, const char* end, Record* record) {
  const char* word = SkipWhiteSpace(line, end);
  const char* runEnd = SkipRun(word, end);
  const char* comma = FindSeparator(word, runEnd, end);
  if (comma == nullptr) return false;
  const char* key = SkipWhiteSpace(comma + 1, end);
  const char* keyEnd = SkipRun(key, end);
  if (!IsField(word, comma) || !IsField(key, keyEnd)) return false;
  *record = {word, static_cast<int>(comma - word), key, static_cast<int>(keyEnd - key)};
  return true;
}

long FindWordsWithKey(std::FILE* dictionary, const char* fileName, const char* key, int keyLength,
                      void (*onMatch)(const char* word, int wordLength)) {
  bool searchable = keyLength >= 1 && keyLength <= kMaxWordBytes;
  Windows windows;
  OpenWindows(&windows, dictionary, fileName);
  // A mapped file cut short by someone else while it is read raises SIGBUS.
  struct sigaction onShrink = {}, previous;
  onShrink.sa_handler = OnFileShrank;
  if (windows.mapped) {
    sigaction(SIGBUS, &onShrink, &previous);
    if (sigsetjmp(fileShrank, 1) != 0) Error("cannot read %s: it shrank while being read", fileName);
  }
  const char* begin;
  const char* end;
  std::size_t carried = 0;  // bytes of an unfinished line, carried into the next window
  bool skippingLongLine = false;
  long matches = 0;
  while (NextWindow(&windows, carried, &begin, &end)) {
    const char* lastNewline = static_cast<const char*>(memrchr(begin, '\n', end - begin));
    if (lastNewline == nullptr) {
      carried = end - begin;
      if (carried == windows.capacity) {
        skippingLongLine = true;
        carried = 0;
      }
      continue;
    }
    const char* lines = begin;
    if (skippingLongLine) {
      lines = static_cast<const char*>(std::memchr(begin, '\n', end - begin)) + 1;
      skippingLongLine = false;
    }
    if (searchable) matches += MatchLines(lines, lastNewline + 1, key, keyLength, onMatch);
    carried = end - (lastNewline + 1);
  }
  // What is left is a last line without a line feed.
  if (searchable && !skippingLongLine && end > begin) matches += MatchLines(begin, end, key, keyLength, onMatch);
  CloseWindows(&windows);
  if (windows.mapped) sigaction(SIGBUS, &previous, nullptr);
  return matches;
}
