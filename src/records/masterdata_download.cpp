/*
 * Unwraps User::deviceId, so callers get a plain string, not an optional.
 */
#include "records/masterdata_download.h"

#include "store/user.h"

namespace masterdata {

QString deviceId() {
    return User::deviceId.value_or(QString());
}

} // namespace masterdata
