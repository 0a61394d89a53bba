#include "record_store/spool.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>

#include <nlohmann/json.hpp>

#include "firmware_files/sha256.h"
#include "record_store/record_id.h"

namespace fwu::record_store {

namespace {

// The database keeps no NUL in a text; a controller's version text could hold one.
void ReplaceNul(nlohmann::ordered_json& value) {
  if (value.is_string()) {
    std::string& text = value.get_ref<std::string&>();
    for (auto at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
      text.replace(at, 1, "\xEF\xBF\xBD");  // U+FFFD, the replacement character
    }
  } else if (value.is_structured()) {
    for (auto& item : value) {
      ReplaceNul(item);
    }
  }
}

// The record of a line with its id, as text; empty when the line is no JSON object.
std::string Prepared(const std::string& line) {
  nlohmann::ordered_json record = nlohmann::ordered_json::parse(line, nullptr, false);
  if (record.is_discarded() || !record.is_object()) {
    return {};
  }
  const std::string id = RecordIdOf(record);
  if (!record.contains("record_id") || record["record_id"] != id) {
    record["record_id"] = id;
  }
  ReplaceNul(record);
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The first line of the file (up to its line end) as a digest; empty when it has no whole line.
std::string FirstLineDigest(std::istream& file) {
  file.clear();
  file.seekg(0);
  std::string line;
  if (!file || !std::getline(file, line) || file.eof()) {
    return {};
  }
  return firmware_files::Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

std::string FirstLineDigest(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return file ? FirstLineDigest(file) : std::string();
}

// The whole, non-blank lines from offset from to the last line end; end: the offset after that line end.
std::size_t CountWholeLines(std::istream& file, std::uint64_t from, std::uint64_t& end) {
  end = from;
  file.clear();
  file.seekg(static_cast<std::streamoff>(from));
  constexpr std::size_t kChunk = std::size_t{64} * 1024;
  std::string chunk(kChunk, '\0');
  std::size_t count = 0;
  bool blank = true;
  std::uint64_t at = from;
  while (file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(file.gcount());
    for (std::size_t i = 0; i < got; ++i, ++at) {
      const char c = chunk[i];
      if (c == '\n') {
        count += blank ? 0 : 1;
        blank = true;
        end = at + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        blank = false;
      }
    }
  }
  return count;
}

std::uint64_t SizeOf(std::istream& file) {
  file.clear();
  file.seekg(0, std::ios::end);
  const auto size = file.tellg();
  return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

// Up to maxLines whole lines of the file from offset on into batch.
bool ReadLines(std::istream& file, const std::string& path, std::uint64_t offset, std::size_t maxLines,
               SpoolBatch& batch, std::string& error) {
  batch = SpoolBatch{};
  batch.end = offset;
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  std::string records;
  for (std::string line; batch.lines < maxLines && std::getline(file, line);) {
    if (file.eof()) {
      break;  // no line end yet: the station is writing it
    }
    batch.end += line.size() + 1;
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      continue;
    }
    ++batch.lines;
    const std::string record = Prepared(line);
    if (record.empty()) {
      continue;
    }
    records += (records.empty() ? "" : ",") + record;
    ++batch.recordCount;
  }
  if (file.bad()) {
    error = path + ": cannot be read";
    return false;
  }
  batch.records = "[" + records + "]";
  return true;
}

}  // namespace

bool ReadSpool(const std::string& path, std::uint64_t offset, std::size_t maxLines, SpoolBatch& batch,
               std::string& error) {
  batch = SpoolBatch{};
  batch.end = offset;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (errno == ENOENT) {
      return true;
    }
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return ReadLines(file, path, offset, maxLines, batch, error);
}

SpoolCursor::SpoolCursor(std::string recordsPath) : cursorPath_(std::move(recordsPath) + ".db-sent") {}

std::uint64_t SpoolCursor::Load(const std::string& firstLine, std::uint64_t size) {
  std::ifstream file(cursorPath_);
  std::uint64_t offset = 0;
  std::string digest;
  if (!(file >> offset >> digest) || size < offset || digest != (firstLine.empty() ? "-" : firstLine)) {
    return 0;
  }
  return offset;
}

void SpoolCursor::Save(std::uint64_t offset, const std::string& firstLine) {
  const std::string temporary = cursorPath_ + ".new";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << offset << ' ' << (firstLine.empty() ? "-" : firstLine) << '\n';
    if (!file) {
      return;  // the next run sends again from the last cursor that was written
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, cursorPath_, error);
}

SpoolFile::SpoolFile(std::string path) : path_(std::move(path)), cursor_(path_) {}

bool SpoolFile::Read(std::size_t maxLines, SpoolBatch& batch, std::string& error) {
  if (!file_.is_open()) {
    batch = SpoolBatch{};
    batch.end = offset_;
    return true;
  }
  return ReadLines(file_, path_, offset_, maxLines, batch, error);
}

void SpoolFile::Sent(std::uint64_t end, std::size_t lines) {
  offset_ = end;
  counted_ = std::max(counted_, end);
  waiting_ -= std::min(waiting_, lines);
  if (firstLine_.empty()) {
    firstLine_ = FirstLineDigest(file_);
  }
  cursor_.Save(offset_, firstLine_);
}

std::size_t SpoolFile::Waiting() {
  if (!file_.is_open()) {
    return 0;
  }
  std::uint64_t end = counted_;
  waiting_ += CountWholeLines(file_, counted_, end);
  counted_ = end;
  std::size_t inNew = 0;
  if (PathNamesAnother()) {
    std::ifstream next(path_, std::ios::binary);
    std::uint64_t ignored = 0;
    inNew = next ? CountWholeLines(next, 0, ignored) : 0;
  }
  return waiting_ + inNew;
}

bool SpoolFile::FollowPath() {
  if (file_.is_open()) {
    std::uint64_t end = offset_;
    if (CountWholeLines(file_, offset_, end) != 0 || !PathNamesAnother()) {
      return false;
    }
  }
  Hold();
  return true;
}

bool SpoolFile::PathNamesAnother() {
  if (firstLine_.empty()) {
    firstLine_ = FirstLineDigest(file_);
  }
  // A held file without a whole line has nothing to send: the path's file is taken up, whichever it is.
  return firstLine_.empty() || FirstLineDigest(path_) != firstLine_;
}

void SpoolFile::Hold() {
  file_.close();
  file_.clear();
  file_.open(path_, std::ios::binary);
  firstLine_ = file_.is_open() ? FirstLineDigest(file_) : std::string();
  offset_ = file_.is_open() ? cursor_.Load(firstLine_, SizeOf(file_)) : 0;
  counted_ = offset_;
  waiting_ = 0;
}

}  // namespace fwu::record_store
