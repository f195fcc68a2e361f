#pragma once
#include <QColor>
#include <QIcon>

// The icons of the barcode, NFC and location controls, drawn in a given colour.
namespace CodeIcons {
QIcon barcodeScan(const QColor& color);
QIcon nfc(const QColor& color);
QIcon locationPin(const QColor& color);
QIcon hourglass(const QColor& color);
QIcon gpsFixed(const QColor& color);
QIcon gpsNotFixed(const QColor& color);
QIcon gpsOff(const QColor& color);
} // namespace CodeIcons
