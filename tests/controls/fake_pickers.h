#pragma once
// Pickers that answer what a test queued, and device permissions the test sets.
#include "platform/device_permissions.h"
#include "platform/file_picker.h"

#include <QStringList>
#include <deque>
#include <stdexcept>

class FakeFilePicker : public FilePicker {
public:
    // Each answer: a path, nothing (cancelled), or a failure with this text.
    struct Answer {
        std::optional<QString> path;
        QString failure = {};
    };
    std::deque<Answer> answers;
    int imagePicks = 0;
    int filePicks = 0;

    QCoro::Task<std::optional<QString>> pickImage(QWidget*) override {
        ++imagePicks;
        co_return next();
    }
    QCoro::Task<std::optional<QString>> pickFile(QWidget*) override {
        ++filePicks;
        co_return next();
    }

    // Installs a fresh fake and returns it (the registry owns it).
    static FakeFilePicker* install() {
        auto picker = std::make_unique<FakeFilePicker>();
        auto* raw = picker.get();
        FilePicker::setInstance(std::move(picker));
        return raw;
    }

private:
    std::optional<QString> next() {
        if (answers.empty())
            return std::nullopt;
        Answer a = answers.front();
        answers.pop_front();
        if (!a.failure.isEmpty())
            throw std::runtime_error(a.failure.toStdString());
        return a.path;
    }
};

class FakePermissions : public DevicePermissions {
public:
    PermissionStatus current = PermissionStatus::denied;
    PermissionStatus afterRequest = PermissionStatus::denied;
    int requests = 0;
    QCoro::Task<PermissionStatus> status(DevicePermission) override { co_return current; }
    QCoro::Task<PermissionStatus> request(DevicePermission) override {
        ++requests;
        current = afterRequest;
        co_return current;
    }
};
