/*
 * Creates the shared network manager on first use and registers its deletion with the application
 * object's clean-up.
 */
#include "platform/network_access.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>

namespace {
QPointer<QNetworkAccessManager>& current() {
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

void closeManager() {
    // Deleting also clears the QPointer; if the manager is already gone, this deletes null, which
    // does nothing.
    delete current().data();
}
} // namespace

QNetworkAccessManager& NetworkAccess::manager() {
    if (!current()) {
        current() = new QNetworkAccessManager;
        qAddPostRoutine(closeManager);
    }
    return *current();
}
