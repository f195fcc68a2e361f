#pragma once
#include <QString>
#include <functional>

struct Attendance;

class QWidget;

// The screens the shell opens that other parts of the program build. Each is made here and
// nowhere else, so that a screen still to come is replaced in one place.
namespace ShellRoutes {
// The configuration screen (pushed by the home screen's "Config" button and while no person is
// stored).
QWidget* configurationForm();
// Tests put their own page in place of the configuration screen.
inline std::function<QWidget*()> makeConfigurationForm;
QWidget* agenda();
QWidget* independentForms();
// The in/out screen for the open attendance row.
QWidget* inOut(const Attendance& attendance);
QWidget* reportScreen(const QString& url);
QWidget* pendingItemsToSend();
} // namespace ShellRoutes

// A page of a bar titled `title` over one centred line of text; its "screenTitle" is the title.
QWidget* makePlaceholderPage(const QString& objectName, const QString& title, const QString& text);
