#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <exception>

// The guarded zone: work started without waiting goes through here, so that whatever escapes it
// is printed with a stack trace and the program goes on.
namespace Guarded {
void start(QCoro::Task<> task, const QString& what = {});
void report(std::exception_ptr error, const QString& what = {});
// Installs the process-wide handlers (terminate, Qt's event-loop exceptions) once.
void install();
QString stackTrace();
} // namespace Guarded
