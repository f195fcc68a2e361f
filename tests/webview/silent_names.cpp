#include "silent_names.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <netdb.h>
#include <string_view>

namespace {
std::mutex mutex;
std::condition_variable released;
bool active = false;
bool open = false;
int silentNow = 0;

using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

Lookup systemLookup() {
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next;
}

bool under(std::string_view name, std::string_view domain) {
    return name.size() > domain.size() && name.substr(name.size() - domain.size()) == domain;
}

int numeric(const char* address, const char* service, const addrinfo* hints, addrinfo** result) {
    addrinfo given{};
    if (hints)
        given = *hints;
    given.ai_flags = (given.ai_flags & ~AI_ADDRCONFIG) | AI_NUMERICHOST;
    return systemLookup()(address, service, &given, result);
}
} // namespace

// Stands in front of the C library's lookup for the whole test program: every caller in the
// process (Qt's lookup pool, the gate's threads) reaches the system through it.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    {
        std::unique_lock lock(mutex);
        if (active && node) {
            const std::string_view name(node);
            if (under(name, ".callado.test")) {
                ++silentNow;
                // A resolver that never answers: until released, or a minute at most.
                released.wait_for(lock, std::chrono::minutes(1), [] { return open; });
                --silentNow;
                released.notify_all();
                return EAI_AGAIN;
            }
            if (under(name, ".aqui.test")) {
                lock.unlock();
                return numeric("127.0.0.1", service, hints, result);
            }
            if (under(name, ".test")) {
                lock.unlock();
                return numeric("198.51.100.7", service, hints, result);
            }
        }
    }
    return systemLookup()(node, service, hints, result);
}

SilentNames::SilentNames() {
    std::lock_guard lock(mutex);
    active = true;
    open = false;
}

SilentNames::~SilentNames() {
    std::unique_lock lock(mutex);
    open = true;
    released.notify_all();
    released.wait_for(lock, std::chrono::minutes(1), [] { return silentNow == 0; });
    active = false;
}

int SilentNames::waiting() {
    std::lock_guard lock(mutex);
    return silentNow;
}

void SilentNames::release() {
    std::lock_guard lock(mutex);
    open = true;
    released.notify_all();
}
