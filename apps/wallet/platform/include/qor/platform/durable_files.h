// Files for backups: open an existing regular file, create a new one (never overwrite) that gets its
// name only once it is committed, write all, flush to disk, read back. Each step fails on its own so the
// caller can answer that step's text; nothing here ever removes a file by its name.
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
  // Reads until `limit` bytes or the end of the file, whichever comes first. Fails for anything but a
  // regular file (a FIFO, a device, a directory).
  virtual FileResult<Bytes> read_up_to(std::size_t limit) = 0;
  // Closing twice is harmless; the destructor closes too.
  virtual void close() = 0;
};

// A new file without a name in its folder until `commit`; closed uncommitted, it leaves nothing behind.
class NewFile : public OpenFile {
 public:
  // Links the file in under its name; fails when anything of that name exists by then.
  virtual FileResult<void> commit() = 0;
};

class DurableFiles {
 public:
  virtual ~DurableFiles() = default;
  // Opens without blocking and without following a link in the last component.
  virtual FileResult<std::unique_ptr<OpenFile>> open_existing(const std::filesystem::path&) = 0;
  // Fails when anything of that name exists; new files are readable and writable by the owner only.
  virtual FileResult<std::unique_ptr<NewFile>> create_new(const std::filesystem::path&) = 0;
};

std::unique_ptr<DurableFiles> make_posix_files();

}  // namespace qor::platform
