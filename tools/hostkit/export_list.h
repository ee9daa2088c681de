// The library's exports and the host's services, one line each. Everything
// that enumerates them is derived from these two lists: the host kit's export
// table and loader (exports.h), the trace format's codes and names
// (trace/format.h), the recording library's renames and its dynamic symbol
// table (tools/trace/CMakeLists.txt reads this file), scripts/check-abi (reads
// it too) and the service names and codes (services.h, trace/format.h).
//
// Adding an export: its function type and declaration in <hcrkin/hcrkin.h>,
// its definition in src/, and one EXPORT line here, at the end (the position
// is the export's code in trace files). The lines keep the form
// `EXPORT(name, type, family, id, member)` on one line each, since CMake and
// the shell read them as text.
//   name    the symbol, as a host finds it with dlsym
//   type    its function type from <hcrkin/hcrkin.h>
//   family  equation_callback (the 'R', 'I', 'S', 'J' request protocol) or
//           user_model (the IFLAG protocol and the host's registration)
//   id      its name in code (trace::Export, export tables)
//   member  its member of hostkit::Exports, the typed pointer a host calls
//
// The services: `SERVICE(name, type, id)`, with their function types from
// <hcrkin/hcrkin_host.h>; id is also the name of the member function of a
// host's services object that answers it (services.h, whose entry points
// spell out each service's arguments).
#pragma once

// clang-format off
#define HCRKIN_EXPORT_LIST(EXPORT)                                               \
  EXPORT(QW_HCR_UKINCEQN, hcrkin_ukinceqn_fn,   equation_callback, ukinceqn, ceqn) \
  EXPORT(QW_HCR_UKINREQN, hcrkin_ukinreqn_fn,   equation_callback, ukinreqn, reqn) \
  EXPORT(QW_HCR_UKINGEQN, hcrkin_ukingeqn_fn,   equation_callback, ukingeqn, geqn) \
  EXPORT(QW_HCR_UKINRATE, hcrkin_ukinrate_fn,   equation_callback, ukinrate, rate) \
  EXPORT(DEACTC,          hcrkin_user_model_fn, user_model,        deactc,   deactc) \
  EXPORT(HCRLTEND,        hcrkin_user_model_fn, user_model,        hcrltend, hcrltend)

#define HCRKIN_SERVICE_LIST(SERVICE)                  \
  SERVICE(KSV_EUCINDEX, ksv_eucindex_fn, eucindex)     \
  SERVICE(KSV_EUCDEF,   ksv_eucdef_fn,   eucdef)       \
  SERVICE(KSV_EUCCONV,  ksv_eucconv_fn,  eucconv)      \
  SERVICE(KSV_DLN,      ksv_dln_fn,      dln)          \
  SERVICE(KSV_INT,      ksv_int_fn,      int_setting)  \
  SERVICE(KSV_CHAR,     ksv_char_fn,     char_setting) \
  SERVICE(KSV_MODLINIT, ksv_modlinit_fn, modlinit)
// clang-format on
