// A file mapped read-only into memory: how the updater reads the old file a
// patch refers to without copying it. The mapped bytes are the system's file
// cache, not the process's own memory: pages are read in when touched and may be
// dropped again at any time, so a large file costs no anonymous memory.
//
// A mapping is used by one owner; moving it hands it over. Never throws. While a
// file is mapped another process must not cut it shorter (Windows refuses to;
// elsewhere reading a page past the new end would end the process), which the
// updater's own files, untouched until every download is done, never are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the whole regular file at path; false when it can't be (missing, not a
  // regular file, or the system refused). An empty file maps to no bytes.
  bool open(const std::string& path);
  void close();

  const unsigned char* data() const { return data_; }
  uint64_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  uint64_t size_ = 0;
  void* handle_ = nullptr;  // Windows: the mapping object; unused elsewhere
};

// Calls on stdio streams the updater's large staged files need.
// Moves a stream to a 64-bit offset from the file's start (fseek takes a long,
// which is 32 bits on Windows). False on failure.
bool seekFile(std::FILE* file, uint64_t offset);
// Flushes a stream and makes what was written last through a power cut. False
// when the data couldn't be written.
bool syncStream(std::FILE* file);
// Flushes a stream and asks the system to start writing its data to the disk
// without waiting for it, so that a later syncFile of a file written long
// before finds little left to do. Promises nothing about a power cut. False
// when the stream's buffer couldn't be written; where the system has no such
// request (Windows), only the flush.
bool startWriteback(std::FILE* file);

}  // namespace platform
