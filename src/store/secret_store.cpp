#include "store/secret_store.h"
#include "core/signal_wait.h"

#include "core/debug_log.h"

#include <QHash>
#include <QPointer>
#include <chrono>
#include <qt6keychain/keychain.h>

namespace {
const QString kService = QStringLiteral("Pelmo");
// A credential store that has not answered by then is taken as absent, so that a machine without
// one (no session bus) never waits long.
constexpr std::chrono::milliseconds kTimeout{3000};

struct State {
    bool reachable = true;          // false once no credential store answered; later calls skip it
    QHash<QString, QString> memory; // secrets of this run when no credential store answers
};
State& state() {
    static State s;
    return s;
}

void markUnreachable(const QString& why) {
    if (!state().reachable)
        return;
    state().reachable = false;
    DebugLog::print(QStringLiteral("Credential store not available (") + why +
                    QStringLiteral("); secrets are kept for this run only"));
}

bool isBackendFailure(QKeychain::Error e) {
    return e == QKeychain::NoBackendAvailable || e == QKeychain::NotImplemented ||
           e == QKeychain::OtherError || e == QKeychain::AccessDenied || e == QKeychain::AccessDeniedByUser;
}

// Runs a job to its end; false (and the store marked unreachable) on a time-out.
QCoro::Task<bool> runJob(QKeychain::Job* job) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QPointer<QKeychain::Job> guard(job);
    job->start();
    const bool done = co_await nextSignal(job, &QKeychain::Job::finished, kTimeout);
    if (!done) {
        markUnreachable(QStringLiteral("no answer"));
        // The job may still finish later; it then deletes itself.
        if (guard) {
            QObject::connect(guard.data(), &QKeychain::Job::finished, guard.data(), &QObject::deleteLater);
        }
        co_return false;
    }
    co_return true;
}
} // namespace

void SecretStore::resetForTesting() {
    state().reachable = true;
    state().memory.clear();
}

QCoro::Task<bool> SecretStore::write(const QString& keyRef, const QString& valueRef) {
    const QString key = keyRef;
    const QString value = valueRef;
    if (state().reachable) {
        auto* job = new QKeychain::WritePasswordJob(kService);
        job->setKey(key);
        job->setTextData(value);
        const bool finished = co_await runJob(job);
        if (finished) {
            const auto error = job->error();
            const QString errorString = job->errorString();
            job->deleteLater();
            if (error == QKeychain::NoError) {
                state().memory.remove(key);
                co_return true;
            }
            if (isBackendFailure(error))
                markUnreachable(errorString);
        }
    }
    state().memory.insert(key, value);
    co_return true;
}

QCoro::Task<std::optional<QString>> SecretStore::read(const QString& keyRef) {
    const QString key = keyRef;
    if (state().memory.contains(key))
        co_return state().memory.value(key);
    if (!state().reachable)
        co_return std::nullopt;
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    const bool ran = co_await runJob(job);
    if (!ran)
        co_return std::nullopt;
    const auto error = job->error();
    const QString errorString = job->errorString();
    const QString text = job->textData();
    job->deleteLater();
    if (error == QKeychain::NoError)
        co_return text;
    if (isBackendFailure(error))
        markUnreachable(errorString);
    co_return std::nullopt;
}

QCoro::Task<bool> SecretStore::remove(const QString& keyRef) {
    const QString key = keyRef;
    state().memory.remove(key);
    if (!state().reachable)
        co_return true;
    auto* job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(key);
    const bool ran = co_await runJob(job);
    if (!ran)
        co_return true; // nothing of it stays in this run's memory
    const auto error = job->error();
    const QString errorString = job->errorString();
    job->deleteLater();
    if (error == QKeychain::NoError || error == QKeychain::EntryNotFound)
        co_return true;
    if (isBackendFailure(error))
        markUnreachable(errorString);
    co_return false;
}
