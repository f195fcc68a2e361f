#pragma once
#include <QDateTime>
#include <QString>

#include <optional>

// The strict reading of the date helper's patterns, for a value the seller gives (the lenient
// DateHelper::parse stays for the server's texts): the whole text and nothing after it, every
// field within its range (nothing carries over), yyyy exactly four digits, S one to three, every
// other number one or two. Nothing when the text is not such a date or time.
namespace ExactDate {
std::optional<QDateTime> read(const QString& text, const QString& pattern);
}
