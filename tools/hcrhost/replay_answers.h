// hcrhost replay, answering the host services: while a recorded call is
// replayed, the library's host-service calls are answered from the trace
// (the recorded answers, in the recorded order); a call of another service,
// or with other arguments, is a divergence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostlib/answer_source.h"
#include "replay_setup.h"

namespace hcrhost::replay {

class ReplayHost final : public AnswerSource {
 public:
  // Starts answering from the recorded call, made on `arrays`.
  void begin(const trace::Call& call, Arrays& arrays);
  // Ends the call; the divergences from the recorded service calls.
  std::vector<std::string> end();

  // Service calls made while no recorded call is replayed.
  const std::vector<std::string>& stray() const { return stray_; }

  void eucindex(const char* unit, std::int64_t* index, void* host14,
                std::int64_t unit_len) override;
  void eucdef(const char* unit, char* buffer16, std::int64_t* index, void* host14,
              std::int64_t unit_len, std::int64_t buffer_len) override;
  void eucconv(std::int64_t* index, std::int64_t* zero, std::int64_t* one, double* first,
               double* second, void* host12, void* host13, void* host14) override;
  double dln(const double* value) override;
  std::int64_t int_setting(const char* key, std::int64_t key_len) override;
  void char_setting(char* result, std::int64_t result_len, const char* key,
                    std::int64_t key_len) override;
  void modlinit(std::int64_t* word1, char* name7, std::int64_t* word3, std::int64_t* word4,
                std::int64_t* word5, std::int64_t* iflag, std::int64_t name_len) override;

 private:
  // The recorded service call that answers this one, or nullptr (a
  // divergence, or a stray call).
  const trace::ServiceCall* next(trace::Service service);

  void diverge(std::string what);
  void diverge_here(const std::string& what);
  void same(const char* what, std::int64_t recorded, std::int64_t replayed);
  void same(const char* what, const std::string& recorded, const std::string& replayed);
  void same_pointer(const char* what, trace::Pointer recorded, const void* replayed);
  static std::string pointer_name(trace::Pointer p);
  // The position in X of an address inside the call's X, if it is one.
  std::optional<std::int64_t> position_of(const double* p) const;

  const trace::Call* call_ = nullptr;
  Arrays* arrays_ = nullptr;
  std::size_t made_ = 0;
  std::size_t current_ = 0;
  std::vector<std::string> divergences_;
  std::vector<std::string> stray_;
};

}  // namespace hcrhost::replay
