// Test double: real POSIX files with one step made to fail, or the read-back altered, on request; and
// an intruder that puts a file of its own under the chosen name while an export is under way.
#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <type_traits>

#include "qor/platform/durable_files.h"

namespace qor::platform::testing {

enum class FileStep { none, create, open, write, flush, rewind, read, alter_read_back, commit };

class FaultyFiles final : public DurableFiles {
 public:
  FileStep failing = FileStep::none;
  // Written under the new file's name just before the failing step (or the commit) runs.
  std::optional<std::string> intruder;
  int reads = 0;

  FileResult<std::unique_ptr<OpenFile>> open_existing(const std::filesystem::path& p) override {
    if (failing == FileStep::open) return fail(FileFailure::failed);
    auto real = real_->open_existing(p);
    if (!real) return fail(real.error());
    return std::unique_ptr<OpenFile>(std::make_unique<File<OpenFile>>(*this, std::move(real).value(), p));
  }
  FileResult<std::unique_ptr<NewFile>> create_new(const std::filesystem::path& p) override {
    if (failing == FileStep::create) return fail(FileFailure::failed);
    auto real = real_->create_new(p);
    if (!real) return fail(real.error());
    return std::unique_ptr<NewFile>(std::make_unique<File<NewFile>>(*this, std::move(real).value(), p));
  }

 private:
  template <class Base>
  class File final : public NewFile {
   public:
    File(FaultyFiles& owner, std::unique_ptr<Base> real, std::filesystem::path path)
        : owner_(owner), real_(std::move(real)), path_(std::move(path)) {}
    FileResult<void> write_all(std::span<const std::uint8_t> b) override {
      if (step(FileStep::write)) {  // a short write, then the failure
        (void)real_->write_all(b.first(b.size() / 2));
        return fail(FileFailure::failed);
      }
      return real_->write_all(b);
    }
    FileResult<void> flush() override {
      if (step(FileStep::flush)) return fail(FileFailure::failed);
      return real_->flush();
    }
    FileResult<void> rewind() override {
      if (step(FileStep::rewind)) return fail(FileFailure::failed);
      return real_->rewind();
    }
    FileResult<Bytes> read_up_to(std::size_t limit) override {
      ++owner_.reads;
      if (step(FileStep::read)) return fail(FileFailure::failed);
      auto r = real_->read_up_to(limit);
      if (r && step(FileStep::alter_read_back) && !r.value().empty()) r.value().back() ^= 0x01;
      return r;
    }
    FileResult<void> commit() override {
      if constexpr (std::is_same_v<Base, NewFile>) {
        if (step(FileStep::commit)) return fail(FileFailure::failed);
        if (owner_.failing == FileStep::none) intrude();
        return real_->commit();
      } else {
        return fail(FileFailure::failed);  // an opened file has its name already
      }
    }
    void close() override { real_->close(); }

   private:
    bool step(FileStep s) {
      if (owner_.failing != s) return false;
      intrude();
      return true;
    }
    bool intrude() {
      if (!owner_.intruder) return false;
      std::ofstream(path_, std::ios::binary) << *owner_.intruder;
      owner_.intruder.reset();
      return true;
    }
    FaultyFiles& owner_;
    std::unique_ptr<Base> real_;
    std::filesystem::path path_;
  };

  std::unique_ptr<DurableFiles> real_ = make_posix_files();
};

}  // namespace qor::platform::testing
