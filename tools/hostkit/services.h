// The host services as our hosts define them, and the text handling they
// share (texts.h). Header only and allocation-free, so that the quiet and fuzzing
// hosts use it as they are.
//
// Each host executable defines the seven KSV_* entry points, once, at
// namespace scope of one of its sources:
//
//   HCRKIN_HOSTKIT_DEFINE_SERVICES(services)
//
// where `services` is an expression naming the host's services object. Each
// entry point passes its arguments, those of <hcrkin/hcrkin_host.h>, on to
// the member function of that object that the service list names
// (export_list.h), and returns what it returns:
//   eucindex(unit, index, host14, unit_len)
//   eucdef(unit, buffer16, index, host14, unit_len, buffer_len)
//   eucconv(index, zero, one, first, second, host12, host13, host14)
//   dln(value) -> double
//   int_setting(key, key_len) -> int64_t
//   char_setting(result, result_len, key, key_len)
//   modlinit(word1, name7, word3, word4, word5, iflag, name_len)
// The members may be static or not, virtual or not; the call is direct, so a
// host that answers inline costs no more than if it had written the entry
// points itself. The entry points are declared with default visibility by
// <hcrkin/hcrkin_host.h>, and a host executable exports them (CMake's
// ENABLE_EXPORTS) so that the plug-in's references bind to them when it is
// loaded.
//
// HCRKIN_HOSTKIT_DEFINE_SERVICES_AS(prefix, services) defines the same entry
// points under the names prefix##KSV_EUCINDEX, ... (the recording library's
// wrappers, which the equations of its second build call in place of the
// host's).
#pragma once

#include <hcrkin/hcrkin_host.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "hostkit/export_list.h"
#include "hostkit/texts.h"

namespace hcrkin::hostkit {

// The services' names, in the order of the list.
inline constexpr std::string_view service_names[] = {
#define HCRKIN_HOSTKIT_SERVICE_NAME(name, type, id) #name,
    HCRKIN_SERVICE_LIST(HCRKIN_HOSTKIT_SERVICE_NAME)
#undef HCRKIN_HOSTKIT_SERVICE_NAME
};
inline constexpr std::size_t service_count = std::size(service_names);

// Position of each service in service_names: service_index::dln, ...
namespace service_index {
enum : std::size_t {
#define HCRKIN_HOSTKIT_SERVICE_INDEX(name, type, id) id,
  HCRKIN_SERVICE_LIST(HCRKIN_HOSTKIT_SERVICE_INDEX)
#undef HCRKIN_HOSTKIT_SERVICE_INDEX
};
}  // namespace service_index

// The list agrees with the services' header.
#define HCRKIN_HOSTKIT_SERVICE_CHECK(name, type, id) \
  static_assert(std::is_same_v<decltype(::name), type>, #name " is not declared as " #type);
HCRKIN_SERVICE_LIST(HCRKIN_HOSTKIT_SERVICE_CHECK)
#undef HCRKIN_HOSTKIT_SERVICE_CHECK

}  // namespace hcrkin::hostkit

// clang-format off
#define HCRKIN_HOSTKIT_DEFINE_SERVICES_AS(prefix, services)                                  \
  extern "C" void prefix##KSV_EUCINDEX(const char* unit, int64_t* index, void* host14,      \
                                       int64_t unit_len) {                                  \
    (services).eucindex(unit, index, host14, unit_len);                                     \
  }                                                                                         \
  extern "C" void prefix##KSV_EUCDEF(const char* unit, char* buffer16, int64_t* index,      \
                                     void* host14, int64_t unit_len, int64_t buffer_len) {  \
    (services).eucdef(unit, buffer16, index, host14, unit_len, buffer_len);                 \
  }                                                                                         \
  extern "C" void prefix##KSV_EUCCONV(int64_t* index, int64_t* zero, int64_t* one,          \
                                      double* first, double* second, void* host12,          \
                                      void* host13, void* host14) {                         \
    (services).eucconv(index, zero, one, first, second, host12, host13, host14);            \
  }                                                                                         \
  extern "C" double prefix##KSV_DLN(const double* value) { return (services).dln(value); }  \
  extern "C" int64_t prefix##KSV_INT(const char* key, int64_t key_len) {                    \
    return (services).int_setting(key, key_len);                                            \
  }                                                                                         \
  extern "C" void prefix##KSV_CHAR(char* result, int64_t result_len, const char* key,       \
                                   int64_t key_len) {                                       \
    (services).char_setting(result, result_len, key, key_len);                              \
  }                                                                                         \
  extern "C" void prefix##KSV_MODLINIT(int64_t* word1, char* name7, int64_t* word3,         \
                                       int64_t* word4, int64_t* word5, int64_t* iflag,      \
                                       int64_t name_len) {                                  \
    (services).modlinit(word1, name7, word3, word4, word5, iflag, name_len);                \
  }                                                                                         \
  static_assert(true, "")
// clang-format on

#define HCRKIN_HOSTKIT_DEFINE_SERVICES(services) HCRKIN_HOSTKIT_DEFINE_SERVICES_AS(, services)
