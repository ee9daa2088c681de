// The protocol checks every equation callback answers to, written once over
// a description of one configuration of one callback (its layout in X, its
// integer and flag arguments). Each export's section builds its
// configurations and hands them here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "conformance.h"
#include "host_probe.h"

namespace hcrkin::conformance {

// Calls the callback for one request with host arrays; `irow` is ignored by
// a callback without a row array.
using CallbackCall = std::function<void(char request, double* x, double* f, double* jval,
                                        std::int64_t* nz, std::int64_t* irow, std::int64_t* jcol)>;

struct CallbackCase {
  std::string label;                  // the configuration, e.g. "N=98, layout B"
  std::int64_t equations = 1;         // F(1..equations)
  std::int64_t expected_nz = 0;       // the documented count of 'S' and 'J'
  bool has_rows = true;               // the callback writes IROW
  bool initialises = true;            // 'I' writes into X
  std::vector<double> x;              // a point where every equation is differentiable
  std::vector<std::int64_t> own;      // positions that 'I' may write
  std::vector<std::int64_t> columns;  // positions the equations may involve ('S' columns)
  CallbackCall call;
  // Residuals whose derivatives 'J' reports, when they are not those of 'R'
  // itself (the rate equation's reversible form); empty: 'R' of `call`.
  CallbackCall jacobian_residuals;
  // Names a position of X in the callback's terms ("V(25)", "C(4)", "PR").
  std::function<std::string(std::int64_t position)> name_position;
  // "" when the log of one request's host-service calls is right, otherwise
  // what is wrong with it.
  // `x` is the array the request was made on (services may be handed
  // addresses inside it).
  std::function<std::string(char request, const std::vector<ServiceCall>& log, const double* x)>
      check_services;
  // Further rules of this callback's 'S' listing; "" when they hold.
  std::function<std::string(const std::vector<std::int64_t>& irow,
                            const std::vector<std::int64_t>& jcol, std::int64_t nz)>
      structure_rules;
};

// The answer of 'S' (or of 'J' for values) on fresh sentinel-filled arrays.
struct Listing {
  std::int64_t nz = 0;
  std::vector<std::int64_t> irow, jcol;
  std::vector<double> jval;
};
Listing call_structure(const CallbackCase& c, std::vector<double> x);
Listing call_jacobian(const CallbackCase& c, std::vector<double> x);
std::vector<double> call_residuals(const CallbackCase& c, std::vector<double> x);

// The names of the protocol checks, in the order of their lines; "'I' then
// 'R' gives zero" only for callbacks whose 'I' writes X.
std::vector<std::string> protocol_checks(bool initialising);

// Appends the protocol lines for `cases` (all configurations of `subject`):
// every protocol check, or only the one named `only`.
void check_callback_protocol(Report& report, const std::string& subject,
                             const std::vector<CallbackCase>& cases, HostProbe& host,
                             const Options& options, std::string_view only = {});

// The checks of each export's section by name, in the order of its lines.
std::vector<std::string> relation_checks();  // QW_HCR_UKINCEQN and QW_HCR_UKINREQN
std::vector<std::string> block_checks();     // QW_HCR_UKINGEQN
std::vector<std::string> rate_checks();      // QW_HCR_UKINRATE
// The user models' parts: DEACTC's checks, HCRLTEND's, their shared record;
// none (one run of the whole) when a model is missing.
std::vector<std::string> user_model_parts(const Exports& exports);

// The one line of a section whose export the library lacks.
Report missing_export(const std::string& subject);

// Lines that several sections share the wording of.
void check_restart(Report& report, const std::string& subject,
                   const std::vector<CallbackCase>& cases, const Options& options);

}  // namespace hcrkin::conformance
