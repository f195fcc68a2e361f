/*
 * Feeds compressed bytes to zlib and passes the output on from one buffer, which is filled again
 * for each piece. A successful start must come before feed, since it sets up the stream and gives
 * the buffer its size. The end of the stream is remembered, so later calls return at once.
 */
#include "core/inflater.h"

#include <QByteArray>
#include <zlib.h>

namespace {
constexpr qsizetype kOut = 64 * 1024;
}

struct Inflater::State {
    z_stream zs{};
    bool open = false;
    bool ended = false;
    QByteArray out;
    QString damage;
};

Inflater::Inflater() : d(std::make_unique<State>()) {}

Inflater::~Inflater() {
    if (d->open)
        inflateEnd(&d->zs);
}

bool Inflater::start(int windowBits) {
    if (inflateInit2(&d->zs, windowBits) != Z_OK)
        return false;
    d->open = true;
    d->out.resize(kOut);
    return true;
}

bool Inflater::started() const {
    return d->open;
}

bool Inflater::ended() const {
    return d->ended;
}

QString Inflater::damage() const {
    return d->damage;
}

Inflater::Fed Inflater::feed(const char* data, qsizetype n, const Sink& sink) {
    State& s = *d;
    if (s.ended)
        return Fed::Ended;
    s.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    s.zs.avail_in = uInt(n);
    for (;;) {
        s.zs.next_out = reinterpret_cast<Bytef*>(s.out.data());
        s.zs.avail_out = uInt(kOut);
        const int rc = inflate(&s.zs, Z_NO_FLUSH);
        const qsizetype produced = kOut - qsizetype(s.zs.avail_out);
        // Each piece goes on before the next is made.
        if (produced > 0 && !sink(s.out.constData(), produced))
            return Fed::Stopped;
        if (rc == Z_STREAM_END) {
            s.ended = true;
            return Fed::Ended;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            s.damage = QString::fromLatin1(s.zs.msg ? s.zs.msg : "invalid data");
            return Fed::Damaged;
        }
        // Room left in the buffer means zlib has no more to give for this input. A full one may
        // leave output waiting, so another round runs; if nothing was waiting, it gets
        // Z_BUF_ERROR, which is no damage.
        if (s.zs.avail_in == 0 && s.zs.avail_out > 0)
            return Fed::NeedsMore;
    }
}
