/*
 * Gathers what the reactor block needs from its host into one struct: the four equation functions
 * of an export table, the process-wide host's arguments, and the pressure unit.
 */
#include "bed/callbacks.h"

#include "hostlib/host_services.h"

namespace hcrhost::bed {

Callbacks callbacks_of(const hcrkin::hostkit::Exports& exports, double pressure_unit_pascals) {
  Host& host = Host::instance();
  Callbacks cb;
  cb.block = exports.geqn;
  cb.rate = exports.rate;
  cb.equal = exports.ceqn;
  cb.product = exports.reqn;
  cb.host12 = host.host_argument(12);
  cb.host13 = host.host_argument(13);
  cb.host14 = host.host_argument(14);
  cb.pressure_unit_pascals = pressure_unit_pascals;
  return cb;
}

}  // namespace hcrhost::bed
