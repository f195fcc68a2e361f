#pragma once
#include <QColor>
#include <QString>

// The company colour: a hexadecimal text from the owner preferences turned into a screen colour.
// It lives beside the session because the colour is taken from `User::color`.
class ColorHelper {
public:
    // "#F69E13" / "F69E13" are opaque; 8 digits (9 with "#") carry their own alpha; other
    // lengths are read as the number they spell (so "#FFF" is transparent). Raises PelmoError on
    // a text that is not hexadecimal, the empty text included.
    static QColor hexToColor(const QString& text);

    // The company colour text, fixed at its first use in the process: `User::color` then, or
    // "#F69E13" when it has none. A colour received at a later login shows from the next start.
    static QString strColor();

    // strColor() as a colour; the default colour when the company sent something unreadable.
    static QColor companyColor();

    static inline const QString defaultColor = QStringLiteral("#F69E13");
};
