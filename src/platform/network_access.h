#pragma once

class QNetworkAccessManager;

// The process's one network manager. Its network thread may still be resolving a host when
// the program ends; the manager is therefore deleted while the application object is still
// whole (among its destructor's clean-up routines), before Qt tears down its host lookup
// service. A manager owned as the application's child would die only after that.
namespace NetworkAccess {
QNetworkAccessManager& manager();
}
