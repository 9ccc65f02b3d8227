// Files the updater only reads (installation journal, update packages): metadata of a path itself
// without following a link, and opening for reading that never follows a link at the path and never
// blocks (a FIFO or device under the name must not hang a worker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "qor/base/result.h"

namespace qor::platform {

enum class PathKind { regular, directory, symlink, other };  // other: FIFO, socket, device

struct PathMetadata {
  PathKind kind = PathKind::other;
  std::uint64_t size = 0;
};

enum class MetadataFailure { not_found, failed };
enum class OpenFailure { failed };
enum class ReadFailure { broken_pipe, failed };

class ReadOnlyFile {
 public:
  virtual ~ReadOnlyFile() = default;
  // Up to buffer.size() bytes; 0 at the end of the file. An interrupted read is repeated.
  virtual Result<std::size_t, ReadFailure> read(std::span<std::uint8_t> buffer) = 0;
};

class ReadOnlyFiles {
 public:
  virtual ~ReadOnlyFiles() = default;
  // The path itself: a link there is reported as a link. A missing file or directory is not_found.
  virtual Result<PathMetadata, MetadataFailure> metadata(const std::filesystem::path&) = 0;
  // Only a regular file opens; a link at the path, a FIFO or a device fails at once. Others may keep
  // reading, writing and deleting the file.
  virtual Result<std::unique_ptr<ReadOnlyFile>, OpenFailure> open_for_reading(const std::filesystem::path&) = 0;
};

std::shared_ptr<ReadOnlyFiles> make_posix_read_only_files();

}  // namespace qor::platform
