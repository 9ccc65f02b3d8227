// Test double: real POSIX files with one step made to fail, or the read-back altered, on request.
#pragma once

#include <vector>

#include "qor/platform/durable_files.h"

namespace qor::platform::testing {

enum class FileStep { none, create, open, write, flush, rewind, read, alter_read_back };

class FaultyFiles final : public DurableFiles {
 public:
  FileStep failing = FileStep::none;
  std::vector<std::filesystem::path> removed;
  int reads = 0;

  FileResult<std::unique_ptr<OpenFile>> open_existing(const std::filesystem::path& p) override {
    if (failing == FileStep::open) return fail(FileFailure::failed);
    return wrap(real_->open_existing(p));
  }
  FileResult<std::unique_ptr<OpenFile>> create_new(const std::filesystem::path& p) override {
    if (failing == FileStep::create) return fail(FileFailure::failed);
    return wrap(real_->create_new(p));
  }
  void remove(const std::filesystem::path& p) override {
    removed.push_back(p);
    real_->remove(p);
  }

 private:
  class File final : public OpenFile {
   public:
    File(FaultyFiles& owner, std::unique_ptr<OpenFile> real) : owner_(owner), real_(std::move(real)) {}
    FileResult<void> write_all(std::span<const std::uint8_t> b) override {
      if (owner_.failing == FileStep::write) {  // a short write, then the failure
        (void)real_->write_all(b.first(b.size() / 2));
        return fail(FileFailure::failed);
      }
      return real_->write_all(b);
    }
    FileResult<void> flush() override {
      if (owner_.failing == FileStep::flush) return fail(FileFailure::failed);
      return real_->flush();
    }
    FileResult<void> rewind() override {
      if (owner_.failing == FileStep::rewind) return fail(FileFailure::failed);
      return real_->rewind();
    }
    FileResult<Bytes> read_up_to(std::size_t limit) override {
      ++owner_.reads;
      if (owner_.failing == FileStep::read) return fail(FileFailure::failed);
      auto r = real_->read_up_to(limit);
      if (r && owner_.failing == FileStep::alter_read_back && !r.value().empty()) r.value().back() ^= 0x01;
      return r;
    }
    void close() override { real_->close(); }

   private:
    FaultyFiles& owner_;
    std::unique_ptr<OpenFile> real_;
  };

  FileResult<std::unique_ptr<OpenFile>> wrap(FileResult<std::unique_ptr<OpenFile>> r) {
    if (!r) return r;
    return std::unique_ptr<OpenFile>(std::make_unique<File>(*this, std::move(r).value()));
  }

  std::unique_ptr<DurableFiles> real_ = make_posix_files();
};

}  // namespace qor::platform::testing
