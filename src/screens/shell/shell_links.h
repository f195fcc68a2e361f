#pragma once
#include <QCoro/QCoroTask>

// What the shell calls of other parts of the program that are not part of it yet. Each function
// is the one place where the shell reaches that part; as the part comes in, its body becomes the
// real call (and the function goes away).
namespace ShellLinks {
// SocketCommunication::connectToServer, the push link's connected state
// (SocketCommunication::socket) and SocketCommunication::sendUnsentItemsToServer.
void connectToServer();
bool pushLinkConnected();
QCoro::Task<> sendUnsentItemsToServer();
// ShowForm::loadAllFormFields (restores the signed-in person's saved form fields).
QCoro::Task<> loadAllFormFields();
} // namespace ShellLinks
