#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace fwu::record_store {

// Whole lines of a records file, read for sending.
struct SpoolBatch {
  std::string records = "[]";  // a JSON array of the records among them, each with its record_id
  std::size_t recordCount = 0;
  std::size_t lines = 0;  // whole lines taken: records, and lines that are none (cut short by a crash)
  std::uint64_t end = 0;  // the offset after the last line taken
};

// Reads at most maxLines whole lines from offset on; a last line without its line end is still being written and
// is left for later. A missing file reads as empty; false with the reason when it cannot be read.
bool ReadSpool(const std::string& path, std::uint64_t offset, std::size_t maxLines, SpoolBatch& batch,
               std::string& error);

// How far the database has every record of a records file, kept in a small file beside the file at recordsPath
// ("FILE.db-sent") so that a station started again sends what the last run could not. It names the file's first
// line too: a records file moved away and begun anew is sent from its start. Sending again what the database
// already has is harmless, so the cursor is written without syncing.
class SpoolCursor {
 public:
  explicit SpoolCursor(std::string recordsPath);
  // The offset to send from in the file whose first line has that digest and that size (0 for another file).
  std::uint64_t Load(const std::string& firstLine, std::uint64_t size);
  void Save(std::uint64_t offset, const std::string& firstLine);

 private:
  std::string cursorPath_;
};

// The records file as the sender reads it, held open: when the file is moved away (rotated) and a new one begun at
// the path, the one held is read to its end before the sender goes on with the new one, so that what waited in it
// still goes. (A file moved away while the station was stopped is not followed: `db import` sends it.)
class SpoolFile {
 public:
  explicit SpoolFile(std::string path);
  // At most maxLines whole lines from where sending stands; false with the reason when the file cannot be read.
  bool Read(std::size_t maxLines, SpoolBatch& batch, std::string& error);
  // The database has every record up to end.
  void Sent(std::uint64_t end, std::size_t lines);
  [[nodiscard]] std::uint64_t Offset() const { return offset_; }
  // Whole lines the database does not have yet, in the file held and in a new one at the path.
  std::size_t Waiting();
  // Takes up the file at the path when none is held, or when the one held is all sent and the path names another
  // file now; true when it did.
  bool FollowPath();

 private:
  void Hold();
  [[nodiscard]] bool PathNamesAnother();

  std::string path_;
  SpoolCursor cursor_;
  std::ifstream file_;
  std::string firstLine_;  // the held file's first line as a digest; empty while it has no whole line
  std::uint64_t offset_ = 0;
  std::uint64_t counted_ = 0;  // whole lines up to here are in waiting_
  std::size_t waiting_ = 0;
};

}  // namespace fwu::record_store
