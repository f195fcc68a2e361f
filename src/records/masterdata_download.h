#pragma once
#include "records/catalogue_download.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

// Pieces shared by the master-data downloads that need more than the field kinds.
namespace masterdata {

// The device id sent with every server call (the session's), empty when there is none.
QString deviceId();

// Asks the init service for a catalogue and returns its decompressed record text; the empty
// text for an empty objects text where the catalogue allows it. Raises the server's details text
// when the call fails, and the decompression error.
QCoro::Task<QString> fetch(catalogue::Catalogue c);

// A copy of parsed rows in which `change` may replace values (column index, value, the copy whose
// keep() holds new texts). Texts of the copy live in the copy.
using ValueChange =
    std::function<catalogue::Value(int column, const catalogue::Value& value, catalogue::Rows& out)>;
catalogue::Rows copyRows(const catalogue::Rows& in, const ValueChange& change);

} // namespace masterdata
