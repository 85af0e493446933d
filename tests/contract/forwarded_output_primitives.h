// The system's output steps (platform/output_primitives.h), each handed on as it is: a test double
// derives from it and changes the one or two steps where it puts a fault or waits. What it does
// not change keeps the contract of the system's steps.
#pragma once

#include <cstddef>
#include <string>

#include "platform/output_primitives.h"

namespace contract {

class ForwardedOutputPrimitives : public platform::OutputPrimitives {
 public:
  platform::OutputRoute classify(const std::string& name, std::size_t slot,
                                 std::string& reason) override {
    return system_.classify(name, slot, reason);
  }
  void take_standard_output(std::size_t slot) override { system_.take_standard_output(slot); }
  bool open_through(std::size_t slot, std::string& reason) override {
    return system_.open_through(slot, reason);
  }
  bool write_through(std::size_t slot, const std::string& text, std::string& reason) override {
    return system_.write_through(slot, text, reason);
  }
  bool prepare_target(std::size_t slot, std::string& reason) override {
    return system_.prepare_target(slot, reason);
  }
  bool create_beside(std::size_t slot, std::string& reason, std::string& folder) override {
    return system_.create_beside(slot, reason, folder);
  }
  bool keep_rights(std::size_t slot, std::string& reason) override {
    return system_.keep_rights(slot, reason);
  }
  bool write_new_file(std::size_t slot, const std::string& text, std::string& reason) override {
    return system_.write_new_file(slot, text, reason);
  }
  platform::FileIdentity folder_identity(std::size_t slot) override {
    return system_.folder_identity(slot);
  }
  bool target_identity(std::size_t slot, platform::FileIdentity& identity) override {
    return system_.target_identity(slot, identity);
  }
  bool same_name(std::size_t a, std::size_t b) override { return system_.same_name(a, b); }
  void lock_folder(std::size_t slot) noexcept override { system_.lock_folder(slot); }
  bool sync_folder(std::size_t slot, std::string& reason) override {
    return system_.sync_folder(slot, reason);
  }
  bool rename_over(std::size_t slot, std::string& reason) override {
    return system_.rename_over(slot, reason);
  }
  void remove_new_file(std::size_t slot) noexcept override { system_.remove_new_file(slot); }
  void release(std::size_t slot) noexcept override { system_.release(slot); }

 protected:
  platform::OutputPrimitives& system_ = platform::system_output_primitives();
};

}  // namespace contract
