// Where the reference host's services take their answers from. Normally the
// host answers every KSV_* call itself (host_services.cpp). While an answer
// source is installed, every call goes to it instead and the host's own
// state is neither read nor changed: hcrhost replay answers the library's
// calls from a recorded trace this way.
#pragma once

#include <cstdint>

namespace hcrhost {

class AnswerSource {
 public:
  virtual ~AnswerSource() = default;
  // The seven services, with the arguments of include/hcrkin/hcrkin_host.h.
  virtual void eucindex(const char* unit, std::int64_t* index, void* host14,
                        std::int64_t unit_len) = 0;
  virtual void eucdef(const char* unit, char* buffer16, std::int64_t* index, void* host14,
                      std::int64_t unit_len, std::int64_t buffer_len) = 0;
  virtual void eucconv(std::int64_t* index, std::int64_t* zero, std::int64_t* one, double* first,
                       double* second, void* host12, void* host13, void* host14) = 0;
  virtual double dln(const double* value) = 0;
  virtual std::int64_t int_setting(const char* key, std::int64_t key_len) = 0;
  virtual void char_setting(char* result, std::int64_t result_len, const char* key,
                            std::int64_t key_len) = 0;
  virtual void modlinit(std::int64_t* word1, char* name7, std::int64_t* word3, std::int64_t* word4,
                        std::int64_t* word5, std::int64_t* iflag, std::int64_t name_len) = 0;
};

// The installed source, or nullptr: the host answers itself.
inline AnswerSource*& installed_answer_source() {
  static AnswerSource* source = nullptr;
  return source;
}
inline AnswerSource* answer_source() { return installed_answer_source(); }

// Installs a source for its lifetime.
class ScopedAnswerSource {
 public:
  explicit ScopedAnswerSource(AnswerSource& source) : previous_(installed_answer_source()) {
    installed_answer_source() = &source;
  }
  ~ScopedAnswerSource() { installed_answer_source() = previous_; }
  ScopedAnswerSource(const ScopedAnswerSource&) = delete;
  ScopedAnswerSource& operator=(const ScopedAnswerSource&) = delete;

 private:
  AnswerSource* previous_;
};

}  // namespace hcrhost
