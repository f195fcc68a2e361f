#pragma once
#include "records/catalogue_download.h"

#include <QString>

// Pieces shared by the master-data downloads.
namespace masterdata {

// The device id sent with every server call (the session's), empty when there is none.
QString deviceId();

} // namespace masterdata
