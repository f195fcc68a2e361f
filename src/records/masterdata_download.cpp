#include "records/masterdata_download.h"

#include "core/string_helper.h"
#include "net/webservice_helper.h"
#include "store/user.h"

namespace masterdata {

QString deviceId() {
    return User::deviceId.value_or(QString());
}

QCoro::Task<QString> fetch(catalogue::Catalogue c) {
    const QString imei = deviceId();
    const WebserviceResult result = co_await WebServiceHelper::retrieveFromServer(c.method, imei, c.version);
    if (!result.success)
        throw PelmoError(result.details);
    if (c.emptyObjects == catalogue::EmptyObjects::EmptyTable && result.objects.isEmpty())
        co_return QString();
    co_return StringHelper::decompressString(result.objects);
}

catalogue::Rows copyRows(const catalogue::Rows& in, const ValueChange& change) {
    catalogue::Rows out(in.columnCount());
    out.reserve(in.size());
    for (qsizetype r = 0; r < in.size(); ++r) {
        const catalogue::Value* row = in.row(r);
        for (int c = 0; c < in.columnCount(); ++c) {
            catalogue::Value v = change(c, row[c], out);
            if (v.type == catalogue::Value::Type::Text && v.chars == row[c].chars)
                v = catalogue::Value::text(out.keep(QByteArray(row[c].chars, row[c].length)));
            out.append(v);
        }
    }
    return out;
}

} // namespace masterdata
