// Files for backups: open an existing file, create a new one (never overwrite), write all, flush to
// disk, read back, delete. Each step fails on its own so the caller can answer that step's text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>

#include "qor/base/result.h"
#include "qor/platform/secret_store.h"

namespace qor::platform {

enum class FileFailure { failed };

template <class T>
using FileResult = Result<T, FileFailure>;

class OpenFile {
 public:
  virtual ~OpenFile() = default;
  // Writes every byte in order; a partial write continues with the rest, an interrupted one is repeated.
  virtual FileResult<void> write_all(std::span<const std::uint8_t>) = 0;
  // Flushes the file's data to the disk.
  virtual FileResult<void> flush() = 0;
  virtual FileResult<void> rewind() = 0;
  // Reads until `limit` bytes or the end of the file, whichever comes first.
  virtual FileResult<Bytes> read_up_to(std::size_t limit) = 0;
  // Closing twice is harmless; the destructor closes too.
  virtual void close() = 0;
};

class DurableFiles {
 public:
  virtual ~DurableFiles() = default;
  virtual FileResult<std::unique_ptr<OpenFile>> open_existing(const std::filesystem::path&) = 0;
  // Fails when anything of that name exists; new files are readable and writable by the owner only.
  virtual FileResult<std::unique_ptr<OpenFile>> create_new(const std::filesystem::path&) = 0;
  // Best effort: the outcome is not reported.
  virtual void remove(const std::filesystem::path&) = 0;
};

std::unique_ptr<DurableFiles> make_posix_files();

}  // namespace qor::platform
