#include "db/log_check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace db {

namespace {

// The engine's write-ahead log format (version 3007000): a 32-byte header,
// then frames of a 24-byte header and one page each.
constexpr uint32_t kLogMagic = 0x377f0682;  // the low bit says big-endian checksums
constexpr uint32_t kLogVersion = 3007000;
constexpr size_t kLogHeaderBytes = 32;
constexpr size_t kFrameHeaderBytes = 24;
// The index ("-shm"): two copies of a 48-byte header, then the checkpoint
// record, in the byte order of the machine that wrote them.
constexpr size_t kIndexHeaderBytes = 48;
constexpr size_t kIndexBytes = 136;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File open_file(const std::filesystem::path& path) {
  return File(std::fopen(path.c_str(), "rb"), &std::fclose);
}

bool read_at(std::FILE* file, uint64_t offset, void* into, size_t bytes) {
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(into, 1, bytes, file) == bytes;
}

uint32_t big_endian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t little_endian(const uint8_t* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
uint32_t native(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// The engine's running checksum over 32-bit word pairs.
struct Checksum {
  uint32_t s1 = 0;
  uint32_t s2 = 0;
  void add(const uint8_t* bytes, size_t count, uint32_t (*word)(const uint8_t*)) {
    for (size_t i = 0; i + 8 <= count; i += 8) {
      s1 += word(bytes + i) + s2;
      s2 += word(bytes + i + 4) + s1;
    }
  }
};

struct LogHeader {
  uint32_t page_bytes = 0;
  std::array<uint8_t, 8> salt{};
  Checksum checksum;
  uint32_t (*word)(const uint8_t*) = little_endian;
};

// The header as the engine's recovery accepts it, or nothing.
std::optional<LogHeader> read_log_header(const std::array<uint8_t, kLogHeaderBytes>& bytes) {
  const uint32_t magic = big_endian(&bytes[0]);
  LogHeader header;
  header.page_bytes = big_endian(&bytes[8]);
  if ((magic & ~1u) != kLogMagic || header.page_bytes < 512 || header.page_bytes > 65536 ||
      (header.page_bytes & (header.page_bytes - 1)) != 0 || big_endian(&bytes[4]) != kLogVersion) {
    return std::nullopt;
  }
  header.word = (magic & 1) ? big_endian : little_endian;
  std::memcpy(header.salt.data(), &bytes[16], 8);
  header.checksum.add(bytes.data(), 24, header.word);
  if (header.checksum.s1 != big_endian(&bytes[24]) || header.checksum.s2 != big_endian(&bytes[28]))
    return std::nullopt;
  return header;
}

// What the last run's index says about the log, when it is intact and
// belongs to this log (same salt).
struct IndexRecord {
  uint32_t committed_frames = 0;  // mxFrame
  uint32_t in_database = 0;       // the most frames a checkpoint may have copied
};

std::optional<IndexRecord> read_index(const std::filesystem::path& shm,
                                      const std::array<uint8_t, 8>& salt) {
  auto file = open_file(shm);
  std::array<uint8_t, kIndexBytes> bytes{};
  if (!file || !read_at(file.get(), 0, bytes.data(), bytes.size())) return std::nullopt;
  const uint8_t* header = bytes.data();
  if (std::memcmp(header, header + kIndexHeaderBytes, kIndexHeaderBytes) != 0) return std::nullopt;
  if (native(header) != kLogVersion || header[12] == 0) return std::nullopt;  // iVersion, isInit
  Checksum checksum;
  checksum.add(header, 40, native);
  if (checksum.s1 != native(header + 40) || checksum.s2 != native(header + 44)) return std::nullopt;
  if (std::memcmp(header + 32, salt.data(), 8) != 0) return std::nullopt;
  IndexRecord record;
  record.committed_frames = native(header + 16);
  const uint32_t backfilled = native(&bytes[96]);
  const uint32_t backfill_attempted = native(&bytes[128]);
  record.in_database = std::max(backfilled, backfill_attempted);
  return record;
}

bool only_zero_bytes(std::FILE* file) {
  if (fseeko(file, 0, SEEK_SET) != 0) return false;
  std::array<char, 65536> buffer;
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    for (size_t i = 0; i < got; ++i)
      if (buffer[i] != 0) return false;
  }
  return !std::ferror(file);
}

}  // namespace

LogCheck check_log(const HistoryFiles& files) {
  LogCheck check;
  std::error_code ec;
  const auto size = std::filesystem::file_size(files.wal, ec);
  if (ec) {
    if (file_exists(files.wal)) {
      check.drops_committed = true;
      check.why = fmt::format("it cannot be read: {}", ec.message());
    }
    return check;
  }
  check.log_bytes = size;
  // The engine looks at frames only in a log longer than its header.
  if (size <= kLogHeaderBytes) return check;

  auto file = open_file(files.wal);
  std::array<uint8_t, kLogHeaderBytes> header_bytes{};
  if (!file || !read_at(file.get(), 0, header_bytes.data(), header_bytes.size())) {
    check.drops_committed = true;
    check.why = fmt::format("it cannot be read: {}",
                            std::error_code(errno, std::generic_category()).message());
    return check;
  }
  const auto header = read_log_header(header_bytes);
  if (!header) {
    // The engine ignores the whole log. Zeros are what a file system leaves
    // in space a crash kept from being written, never a transaction.
    if (!only_zero_bytes(file.get())) {
      check.drops_committed = true;
      check.why = "its header is damaged";
    }
    return check;
  }

  const size_t frame_bytes = kFrameHeaderBytes + header->page_bytes;
  const uint64_t frames = (size - kLogHeaderBytes) / frame_bytes;
  std::vector<uint8_t> frame(frame_bytes);
  Checksum running = header->checksum;
  uint64_t first_bad = frames + 1;
  for (uint64_t i = 1; i <= frames; ++i) {
    if (!read_at(file.get(), kLogHeaderBytes + (i - 1) * frame_bytes, frame.data(), frame_bytes)) {
      first_bad = i;
      break;
    }
    const bool same_salt = std::memcmp(&frame[8], header->salt.data(), 8) == 0;
    if (!same_salt || big_endian(&frame[0]) == 0) {
      first_bad = i;
      break;
    }
    running.add(frame.data(), 8, header->word);
    running.add(frame.data() + kFrameHeaderBytes, header->page_bytes, header->word);
    if (running.s1 != big_endian(&frame[16]) || running.s2 != big_endian(&frame[20])) {
      first_bad = i;
      break;
    }
    if (big_endian(&frame[4]) != 0) check.readable_frames = static_cast<uint32_t>(i);
  }

  // Past the first bad frame: frames of an earlier round of the log (another
  // salt) and what a crash left of the last, unfinished transaction are no
  // loss. A commit of this round is: a transaction that was complete lies
  // beyond the damage.
  for (uint64_t i = first_bad + 1; i <= frames && !check.drops_committed; ++i) {
    std::array<uint8_t, kFrameHeaderBytes> frame_header{};
    if (!read_at(file.get(), kLogHeaderBytes + (i - 1) * frame_bytes, frame_header.data(),
                 frame_header.size()))
      break;
    if (std::memcmp(&frame_header[8], header->salt.data(), 8) == 0 &&
        big_endian(&frame_header[4]) != 0) {
      check.drops_committed = true;
      check.why =
          fmt::format("frame {} is damaged and a later transaction was committed", first_bad);
    }
  }

  // The index counts the frames the last run had committed; a log that was
  // cut short holds fewer. It also says how far a checkpoint got.
  if (const auto index = read_index(files.shm, header->salt)) {
    if (index->committed_frames > check.readable_frames && !check.drops_committed) {
      check.drops_committed = true;
      check.why = fmt::format("{} committed frames were written, {} can be read",
                              index->committed_frames, check.readable_frames);
    }
    check.readable_part_is_stale =
        check.drops_committed && index->in_database > check.readable_frames;
  }
  return check;
}

}  // namespace db
